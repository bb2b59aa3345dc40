// The replay of saved changes: MutationJournal::replayOne and what it records
// (docs/journal-queue.md).
#include <algorithm>
#include <cmath>
#include <map>

#include "KessaCore/journal/JournalResultCode.h"
#include "KessaCore/journal/JournalTransaction.h"
#include "KessaCore/journal/MutationJournal.h"
#include "KessaCore/records/FileEntry.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/Cancelled.h"

namespace kessa {
namespace {

// The back-off of transient failures: 2 s doubling per earlier attempt, at most 60 s.
constexpr double kFirstDelay = 2;
constexpr int kDoublings = 5;
constexpr double kLongestDelay = 60;

// The statuses that wait for the user instead of a retry.
bool refuses(std::int64_t status) {
  return (status >= 400 && status <= 499 && status != KessaFailure::kExpired && status != 425 &&
          status != 429) ||
         status == KessaFailure::kUnsupported;
}

// Clears the replaying flag on every way out of a step. REQUIRES: the journal's lock is held
// when it goes.
class ReplayingFlag {
 public:
  explicit ReplayingFlag(bool& flag) : flag_(flag) { flag_ = true; }
  ~ReplayingFlag() { flag_ = false; }
  ReplayingFlag(const ReplayingFlag&) = delete;
  ReplayingFlag& operator=(const ReplayingFlag&) = delete;

 private:
  bool& flag_;
};

// The capability checks a command needs beyond the base one.
void verifyFor(const JournalCommand& command, JournalTransport& transport, std::stop_token stop) {
  using C = JournalCommand;
  std::optional<double> modified;
  if (const auto* c = command.as<C::Create>()) modified = c->modified;
  if (const auto* c = command.as<C::Write>()) modified = c->modified;
  if (const auto* c = command.as<C::Truncate>()) modified = c->modified;
  if (modified) transport.verifyContentModificationTimes(stop);
  if (command.as<C::Clone>()) transport.verifyCloneSupport(stop);
  if (command.as<C::SetModified>()) transport.verifyModificationTimes(stop);
}

// Returns when `reply` is a receipt the journal can keep for `command`; throws the decoder's
// failure for a reply that is not JSON of the receipt's shape, and KessaFailure 422 otherwise.
void checkReceipt(const JournalCommand& command, ByteView reply, const std::string& drive) {
  const Json body = json::parse(reply);
  if (command.as<JournalCommand::Delete>()) {
    bool valid = body.is_object();
    if (valid) {
      for (const auto& [name, value] : body.items()) valid = valid && value.is_boolean();
    }
    const auto ok = valid ? body.find("ok") : body.end();
    if (!valid || ok == body.end() || !ok->get<bool>()) {
      throw KessaFailure(KessaFailure::kInvalidData, MutationJournal::kInvalidDeletionReceipt);
    }
    return;
  }
  const FileEntry entry = FileEntry::fromJson(body);
  if (entry.drive != drive || !entry.head) {
    throw KessaFailure(KessaFailure::kInvalidData, MutationJournal::kInvalidReceipt);
  }
}

std::string lastComponent(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

JournalReplay MutationJournal::replayOne(JournalTransport& transport, double now,
                                         FileSyncActivity* activity, std::stop_token stop) {
  MutexLock lock(mutex_);
  if (replaying_) return JournalReplay::busy();
  std::optional<Head> headRow = headLocked();
  if (!headRow) return JournalReplay::idle();
  Record& head = headRow->record;
  const std::optional<StagedPayloads::Opened>& staged = headRow->staged;
  if (head.state == "blocked") {
    return JournalReplay::blocked(head.id, head.error.value_or(KessaFailure::kInternal));
  }
  if (now < head.retryAt) {
    // A retry time further off than any wait granted means the wall clock was set back: the
    // queue must not stand still for that long.
    const double longest =
        grantedWait_ && grantedWait_->first == head.id ? grantedWait_->second : kLongestDelay;
    if (head.retryAt - now <= longest) return JournalReplay::waiting(head.retryAt);
    database_->query("UPDATE mutations SET retry_at=? WHERE id=?",
                     {JournalValue::real(now + longest), JournalValue::text(head.id.text())});
    return JournalReplay::waiting(now + longest);
  }
  if (overlayEnabled_ && !overlay_) {
    throw KessaFailure(KessaFailure::kUnavailable, kOverlayMissing);
  }

  const ReplayingFlag flag(replaying_);
  // The replay's own records go unsynced: the change is sent with its idempotency key, so a
  // record a power loss rolls back only makes the change go again and the service answer it
  // as before (docs/journal-database.md). The next synced commit makes them durable with it.
  database_->withoutSync([&] {
    mutex_.assertHeld();
    database_->query("UPDATE mutations SET attempts=attempts+1 WHERE id=?",
                     {JournalValue::text(head.id.text())});
  });
  const std::int64_t payloadBytes =
      staged ? staged->reference.length : static_cast<std::int64_t>(head.payload.size());
  std::exception_ptr failure;
  std::optional<JournalRequest> request;
  // Looked up while the lock is held; a failure of the lookup counts after the capability
  // checks, where the step reports progress.
  std::optional<FileEntry> entry;
  // The bytes the file's waiting changes carry, this one's included: what its upload shows as
  // the bytes to send.
  std::int64_t fileBytes = payloadBytes;
  std::exception_ptr entryFailure;
  try {
    Cancelled::check(stop);
    request = head.command.request(head.id, drive_, std::move(head.payload),
                                   [this](const JournalVersion& version) {
                                     mutex_.assertHeld();
                                     return resolveLocked(version);
                                   });
    if (activity && overlayEnabled_ && request->content &&
        !FileSyncActivity::isSystemMetadata(head.command.path())) {
      try {
        HeldJournal held(*this);
        entry = overlay_->activityEntry(held, head.id);
        if (entry) {
          fileBytes = std::max(payloadBytes,
                               overlay_->pendingBytes(held, entry->inode).value_or(payloadBytes));
        }
      } catch (...) {
        entryFailure = std::current_exception();
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }

  std::optional<std::string> progressKey;
  Bytes reply;
  if (!failure) {
    const bool overlay = overlayEnabled_;
    // The transport and the activity log work without the journal's lock, and so does the
    // read and check of staged bytes, which writes would otherwise wait behind.
    lock.unlock();
    if (staged) {
      std::optional<Bytes> bytes =
          StagedPayloads::read(staged->fd.get(), staged->reference, FileSystem::real());
      if (!bytes) {
        lock.relock();
        throw KessaFailure(KessaFailure::kInvalidData, kIntegrityFailure);
      }
      request->body = std::move(*bytes);
    }
    try {
      if (overlay) {
        transport.verifyFileSystemSupport(stop);
      } else {
        transport.verifySupport(stop);
      }
      verifyFor(head.command, transport, stop);
      if (entryFailure) std::rethrow_exception(entryFailure);
      UploadObserver onUpload;
      if (entry) {
        progressKey = drive_ + ":" + entry->inode;
        activity->begin(*progressKey, lastComponent(entry->path), fileBytes, true);
        onUpload = [&](const UploadBodyProgress& progress) {
          activity->acknowledge(*progressKey, std::min(progress.sent, payloadBytes));
        };
      }
      reply = transport.execute(*request, onUpload, stop);
      checkReceipt(head.command, reply, drive_);
    } catch (...) {
      failure = std::current_exception();
      if (progressKey) activity->finish(*progressKey, true);
    }
    lock.relock();
  }
  if (failure) {
    return database_->withoutSync([&] {
      mutex_.assertHeld();
      return recordFailureLocked(head, now, failure);
    });
  }

  JournalReplay outcome;
  try {
    outcome = database_->withoutSync([&] {
      mutex_.assertHeld();
      return commitLocked(head, reply);
    });
    if (outcome.kind == JournalReplay::Kind::committed) collectStagedLocked();
  } catch (...) {
    if (progressKey) {
      lock.unlock();
      activity->finish(*progressKey, true);
      lock.relock();
    }
    throw;
  }
  if (progressKey) {
    lock.unlock();
    if (outcome.kind == JournalReplay::Kind::committed) {
      activity->acknowledge(*progressKey, payloadBytes);
      // The file's upload goes on while more of its changes wait: its next step carries on
      // from this record.
      if (fileBytes <= payloadBytes) activity->finish(*progressKey, false);
    } else {
      activity->finish(*progressKey, true);
    }
    lock.relock();
  }
  return outcome;
}

JournalReplay MutationJournal::recordFailureLocked(const Record& head, double now,
                                                   const std::exception_ptr& failure) {
  std::int64_t status = 0;
  std::optional<double> retryAfter;
  try {
    std::rethrow_exception(failure);
  } catch (const KessaFailure& known) {
    status = known.status();
    retryAfter = known.retryAfter();
  } catch (...) {
    // A decoder, transport or cancellation failure has no status: it waits as 0.
  }
  const JournalValue id = JournalValue::text(head.id.text());
  if (refuses(status)) {
    database_->query("UPDATE mutations SET state='blocked',error=? WHERE id=?",
                     {JournalValue::integer(status), id});
    return JournalReplay::blocked(head.id, status);
  }
  const double delay = std::min(
      kFirstDelay *
          std::ldexp(1.0, static_cast<int>(std::min<std::int64_t>(head.attempts, kDoublings))),
      kLongestDelay);
  double retryAt = now + delay;
  double granted = kLongestDelay;
  if (retryAfter && *retryAfter >= 0) {
    retryAt = std::max(retryAt, now + *retryAfter);
    granted = std::max(granted, *retryAfter);
  }
  database_->query("UPDATE mutations SET retry_at=?,error=? WHERE id=?",
                   {JournalValue::real(retryAt), JournalValue::integer(status), id});
  grantedWait_ = std::pair(head.id, granted);
  return JournalReplay::waiting(retryAt);
}

JournalReplay MutationJournal::commitLocked(const Record& head, const Bytes& receipt) {
  // The digest covers the command exactly as stored, so a committed row always passes its own
  // check, whatever the encoder does now.
  const std::string digest = rowDigest(head.storedCommand, {}, receipt);
  const JournalValue id = JournalValue::text(head.id.text());
  std::optional<std::int64_t> refusal;
  {
    JournalTransaction transaction(*database_, JournalTransaction::Mode::immediate);
    if (overlayEnabled_) {
      try {
        HeldJournal held(*this);
        overlay_->commitOverlay(held, head.id, receipt);
      } catch (const KessaFailure& failure) {
        // A full disk refused this attempt's record only: the step is taken again later.
        if (JournalResultCode::isDiskFull(failure)) throw;
        if (!refuses(failure.status()) && !failure.is(KessaFailure::kNoSpace)) throw;
        refusal = failure.status();
      }
    }
    if (!refusal) {
      database_->query(
          "UPDATE mutations SET "
          "state='committed',response=?,payload=?,digest=?,error=NULL,retry_at=0 WHERE id=?",
          {JournalValue::blob(receipt), JournalValue::blob({}), JournalValue::text(digest), id});
      pruneAtCommitLocked(head);
      transaction.commit();
      // Only a commit that stands lowers the counts, so they never count too few.
      for (const Uuid& dependency : head.command.dependencies()) {
        const auto found = dependents_.find(dependency);
        if (found != dependents_.end() && --found->second <= 0) dependents_.erase(found);
      }
      grantedWait_.reset();
      return JournalReplay::committed(head.id);
    }
  }
  // The namespace refused the receipt for good: resending the change cannot cure it, so it
  // waits for the user (retry or recovery) instead of being sent again and again.
  database_->query("UPDATE mutations SET state='blocked',error=? WHERE id=?",
                   {JournalValue::integer(*refusal), id});
  return JournalReplay::blocked(head.id, *refusal);
}

void MutationJournal::pruneAtCommitLocked(const Record& head) {
  if (!dependentsKnown_) return;
  // Only this commit changes what the waiting rows need: it takes the head out of them, so the
  // head and the receipts it named are the only rows it can free.
  std::map<Uuid, std::int64_t> left;
  const auto count = [&](const Uuid& id) REQUIRES(mutex_) {
    const auto found = dependents_.find(id);
    return found == dependents_.end() ? 0 : found->second;
  };
  for (const Uuid& dependency : head.command.dependencies()) {
    left.try_emplace(dependency, count(dependency));
    --left[dependency];
  }
  left.try_emplace(head.id, count(head.id));
  for (const auto& [id, needed] : left) {
    if (needed > 0) continue;
    database_->query("DELETE FROM mutations WHERE id=? AND state='committed'",
                     {JournalValue::text(id.text())});
  }
}

}  // namespace kessa
