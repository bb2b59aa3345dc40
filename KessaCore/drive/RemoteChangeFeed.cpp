#include "KessaCore/drive/RemoteChangeFeed.h"

#include <algorithm>
#include <exception>

#include "KessaCore/client/procedures/AccountProcedures.h"
#include "KessaCore/journal/JsonWriter.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/Cancelled.h"

namespace kessa {
namespace {

constexpr KessaFailure::Status kInvalid = KessaFailure::kInvalidData;

bool validCursor(std::int64_t cursor) {
  return cursor >= 0 && cursor <= RemoteChangeFeed::kMaximumCursor;
}

}  // namespace

RemoteChangeFeed::RemoteChangeFeed(KessaClient& client, std::string drive,
                                   std::filesystem::path checkpoint, const Clock& clock,
                                   PrivateFiles files)
    : client_(client),
      drive_(std::move(drive)),
      checkpoint_(std::move(checkpoint)),
      clock_(clock),
      files_(files) {}

bool RemoteChangeFeed::advance(std::optional<std::int64_t> since, const Batch& batch,
                               const std::string& drive) {
  if (!validCursor(batch.cursor) || batch.events.size() > kMaximumEvents ||
      (since && batch.cursor < *since)) {
    throw KessaFailure(kInvalid, "Invalid change cursor.");
  }
  std::int64_t previous = 0;
  for (const Event& event : batch.events) {
    if (event.drive != drive || event.seq > batch.cursor || event.seq < 1 || event.seq < previous) {
      throw KessaFailure(kInvalid, "Invalid change sequence.");
    }
    previous = event.seq;
  }
  if (!since) return true;
  if (batch.cursor == *since) return false;
  if (batch.events.empty() || batch.events.back().seq != batch.cursor) {
    throw KessaFailure(kInvalid, "Incomplete change batch.");
  }
  return true;
}

std::optional<std::int64_t> RemoteChangeFeed::load() const {
  try {
    Bytes bytes = files_.read(checkpoint_, kMaximumCheckpointBytes, PrivateFiles::Check::closed);
    if (bytes.empty()) return std::nullopt;
    Json object = json::parse(bytes);
    auto identity = json::required<std::string>(object, "identity");
    auto cursor = json::required<std::int64_t>(object, "cursor");
    if (identity != client_.journalIdentity(drive_) || !validCursor(cursor)) return std::nullopt;
    return cursor;
  } catch (const std::exception&) {
    // Any unusable checkpoint reads as none: the first poll then counts as a change.
    return std::nullopt;
  }
}

void RemoteChangeFeed::save(std::int64_t cursor) const {
  OrderedJson object;
  object["identity"] = client_.journalIdentity(drive_);
  object["cursor"] = cursor;
  // Atomic but not flushed: a checkpoint a crash rolls back or tears only makes the feed poll
  // from an older cursor, or from none, and tell of a change that may already be known; a
  // flush after every batch (each upload's echo is one) competed with the journal's syncs.
  files_.replace(checkpoint_, bytesOf(JsonWriter::write(object)), PrivateFiles::Durability::atomic,
                 0600);
}

void RemoteChangeFeed::run(const std::function<void()>& onChange, std::stop_token stop,
                           const EchoTest& onlyEchoes, const Uploading& uploading) const {
  std::optional<std::int64_t> since = load();
  bool notifyNext = true;
  double delay = kFirstDelaySeconds;
  // A moved batch whose check waits for this drive's uploads to pause: the cursor it was polled
  // from, the events of it and of the batches joined to it, its cursor, and when it came.
  struct Deferred {
    std::int64_t since;
    Batch batch;
    double came;
  };
  std::optional<Deferred> deferred;
  const auto due = [&] {
    return !uploading() || clock_.monotonicSeconds() - deferred->came >= kLongestDeferralSeconds;
  };
  while (!stop.stop_requested()) {
    try {
      if (deferred && due()) {
        if (!onlyEchoes(deferred->since, deferred->batch, stop)) onChange();
        save(deferred->batch.cursor);
        deferred.reset();
        continue;
      }
      if (deferred) {
        // No poll: one that finds no event waits long for one, and the uploads are watched here.
        clock_.sleepFor(kDeferralStepSeconds, stop);
        // Events that came meanwhile join the check once the uploads pause; a poll finds them
        // at once while uploads go on, and at once after the check otherwise.
        if (!uploading()) continue;
      }
      Batch batch = client_.call(AccountProcedures::watchEvents(drive_, since), stop);
      if (stop.stop_requested()) return;
      bool changed = advance(since, batch, drive_);
      if (!notifyNext && changed && since && onlyEchoes && uploading && uploading()) {
        if (deferred) {
          deferred->batch.events.insert(deferred->batch.events.end(), batch.events.begin(),
                                        batch.events.end());
          deferred->batch.cursor = batch.cursor;
        } else {
          deferred = Deferred{*since, batch, clock_.monotonicSeconds()};
        }
        since = batch.cursor;
        delay = kFirstDelaySeconds;
        continue;
      }
      // The first batch after start or a failure signals whatever it holds: what happened
      // before it is not known.
      if (notifyNext || (changed && !(since && onlyEchoes && onlyEchoes(*since, batch, stop)))) {
        onChange();
      }
      if (since != batch.cursor) save(batch.cursor);
      since = batch.cursor;
      notifyNext = false;
      delay = kFirstDelaySeconds;
    } catch (const std::exception&) {
      if (stop.stop_requested()) return;
      // A deferred check is dropped with the batch that failed: the next good batch signals.
      deferred.reset();
      try {
        clock_.sleepFor(delay, stop);
      } catch (const Cancelled&) {
        return;
      }
      notifyNext = true;
      delay = std::min(2 * delay, kLongestDelaySeconds);
    }
  }
}

}  // namespace kessa
