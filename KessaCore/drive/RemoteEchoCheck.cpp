/*
 * Turns the batch's bare sequence numbers into paths by asking for the drive's events since the
 * poll's cursor, then asks for each distinct path's current entry and holds it against the
 * ledger's mark through isEcho. A mismatch is not final at once: sends under way get to record
 * their receipts, and the mark is read a second time. The first path that still differs ends the
 * check with false.
 */
#include "KessaCore/drive/RemoteEchoCheck.h"

#include <algorithm>
#include <exception>
#include <map>
#include <vector>

#include "KessaCore/client/procedures/DriveProcedures.h"
#include "KessaCore/client/procedures/FileProcedures.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/Cancelled.h"

namespace kessa {

bool RemoteEchoCheck::isEcho(const std::optional<CommittedEchoes::Mark>& mark,
                             const std::optional<FileEntry>& current) {
  // A mark without a head matches nothing, even an entry that has no head either.
  if (!mark) return false;
  if (mark->deleted) return !current;
  return current && mark->head && current->head == mark->head;
}

bool RemoteEchoCheck::onlyEchoes(std::int64_t since, const ChangeFeedBatch& batch,
                                 std::stop_token stop) const {
  // Without this an empty batch would pass both loops and count as an echo.
  if (batch.events.empty()) return false;
  try {
    std::map<std::int64_t, std::string> paths;
    for (const Change& change : client_.call(DriveProcedures::events(drive_, since), stop)) {
      // The list may reach past the batch: with `since` 10 and cursor 12, events 11 and 12 are
      // kept and 13 is left for a later batch.
      if (change.seq > since && change.seq <= batch.cursor) paths.emplace(change.seq, change.path);
    }
    std::vector<std::string> touched;
    for (const ChangeFeedBatch::Event& event : batch.events) {
      const auto found = paths.find(event.seq);
      if (found == paths.end()) return false;
      // Several events of one path cost a single stat.
      if (std::find(touched.begin(), touched.end(), found->second) == touched.end()) {
        touched.push_back(found->second);
      }
    }
    for (const std::string& path : touched) {
      std::optional<FileEntry> current;
      try {
        current = client_.call(FileProcedures::statPath(drive_, path), stop);
      } catch (const KessaFailure& failure) {
        // Not found leaves `current` empty, which a deletion mark matches; other failures go to
        // the outer handler and make the batch a change.
        if (failure.status() != KessaFailure::kNotFound) throw;
      }
      // Taken after the stat has answered, so that the wait below is measured from a point no
      // earlier than `current`.
      const std::uint64_t answered = echoes_.nextTicket();
      if (isEcho(echoes_.mark(path), current)) continue;
      // A send of this journal under way when the service answered may have made `current`:
      // its receipt settles it.
      if (!echoes_.awaitSends(answered, stop)) return false;
      // Only the mark is read anew; `current` is still the entry from before the wait.
      if (!isEcho(echoes_.mark(path), current)) return false;
    }
    return true;
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception&) {
    // A change that cannot be told apart is reported as one.
    return false;
  }
}

}  // namespace kessa
