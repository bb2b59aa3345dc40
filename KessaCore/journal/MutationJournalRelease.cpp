// The queue operations of the replay's life cycle: releasing a blocked change, pruning the
// committed rows nothing needs any more, and the room reserve the replay may spend on a full disk
// (docs/journal-queue.md).
#include <map>

#include "KessaCore/journal/JournalInspector.h"
#include "KessaCore/journal/JournalTransaction.h"
#include "KessaCore/journal/MutationJournal.h"
#include "KessaCore/records/KessaFailure.h"

namespace kessa {
namespace {

// Pages given back to the file system per pruning, at most.
constexpr JournalSql kVacuum = "PRAGMA incremental_vacuum(256)";

}  // namespace

bool MutationJournal::acceptRetry(const JournalRetryRequest& request) {
  MutexLock lock(mutex_);
  return JournalTransaction::run(*database_, JournalTransaction::Mode::immediate, [&] {
    mutex_.assertHeld();
    JournalInspector::validateIdentity(*database_, request.identity, request.drive);
    if (request.drive != drive_ || request.attempt < 1) return false;
    const auto rows = database_->query(
        "SELECT id,state,attempts FROM mutations WHERE state!='committed' ORDER BY seq "
        "LIMIT 1");
    if (rows.empty()) return false;
    const std::string* id = rows.front().at("id").ifText();
    const std::string* state = rows.front().at("state").ifText();
    const std::int64_t* attempts = rows.front().at("attempts").ifInteger();
    // The attempts tie the request to one refusal: a request left over from an earlier
    // refusal no longer matches once the change was tried again.
    if (!id || *id != request.mutation.text() || !state || *state != "blocked" || !attempts ||
        *attempts != request.attempt) {
      return false;
    }
    recordLocked(request.mutation, false);
    database_->query("UPDATE mutations SET state='pending',retry_at=0,error=NULL WHERE id=?",
                     {JournalValue::text(*id)});
    return true;
  });
}

void MutationJournal::retryBlocked(const Uuid& id) {
  MutexLock lock(mutex_);
  requireNoReplayLocked();
  database_->query(
      "UPDATE mutations SET state='pending',retry_at=0,error=NULL WHERE id=? AND state='blocked'",
      {JournalValue::text(id.text())});
}

std::int64_t MutationJournal::pruneCompleted() {
  MutexLock lock(mutex_);
  requireNoReplayLocked();
  std::map<Uuid, std::int64_t> dependents;
  const std::int64_t deleted =
      JournalTransaction::run(*database_, JournalTransaction::Mode::immediate, [&] {
        mutex_.assertHeld();
        const auto rows = database_->query("SELECT id,state FROM mutations");
        const auto idOf = [](const JournalRow& row) {
          const std::string* text = row.at("id").ifText();
          const std::optional<Uuid> id = text ? Uuid::parse(*text) : std::nullopt;
          if (!id) throw KessaFailure(KessaFailure::kInvalidData, kInvalidJournalId);
          return *id;
        };
        const auto committed = [](const JournalRow& row) {
          const std::string* state = row.at("state").ifText();
          return state && *state == "committed";
        };
        for (const JournalRow& row : rows) {
          if (committed(row)) continue;
          for (const Uuid& dependency : recordLocked(idOf(row), false).command.dependencies()) {
            ++dependents[dependency];
          }
        }
        std::int64_t count = 0;
        for (const JournalRow& row : rows) {
          if (!committed(row)) continue;
          const Uuid id = idOf(row);
          if (dependents.contains(id)) continue;
          database_->query("DELETE FROM mutations WHERE id=?", {JournalValue::text(id.text())});
          ++count;
        }
        return count;
      });
  // Every waiting row was read: the counts are exact again.
  dependents_ = std::move(dependents);
  dependentsKnown_ = true;
  try {
    database_->query(kVacuum);
  } catch (const KessaFailure&) {
    // Space not given back now is given back by a later pruning.
  }
  collectStagedLocked();
  return deleted;
}

bool MutationJournal::releaseRoomReserve() {
  MutexLock lock(mutex_);
  return database_ != nullptr && database_->releaseReserve();
}

void MutationJournal::keepRoomReserve() {
  MutexLock lock(mutex_);
  if (database_ != nullptr) database_->keepReserve();
}

}  // namespace kessa
