// The store's search: the service's results with the journal's local tree laid over them, or
// the journal's answer alone.
#include "KessaCore/client/KessaClient.h"
#include "KessaCore/client/procedures/FileProcedures.h"
#include "KessaCore/records/KessaFailure.h"
#include "KessaCore/saved/JournalFileReader.h"
#include "KessaCore/saved/SavedChangesStore.h"
#include "platform/Cancelled.h"

namespace kessa {

// Each call reads the journal anew. search() depends on this: it compares the generations of two
// snapshots to notice a save made between them.
std::optional<JournalSearchSnapshot> SavedChangesStore::searchSnapshot(const KessaClient& client,
                                                                       const std::string& drive) {
  const std::optional<Journal> found = journal(client, drive);
  if (!found) return std::nullopt;
  return JournalFileReader::searchSnapshot(found->directory, found->identity, drive);
}

// Answers from the journal alone and makes no service call. An empty optional means no journal,
// not that nothing matched.
std::optional<DriveSearchResults> SavedChangesStore::cachedSearch(const KessaClient& client,
                                                                  const std::string& drive,
                                                                  const std::string& query) {
  const std::optional<JournalSearchSnapshot> snapshot = searchSnapshot(client, drive);
  if (!snapshot) return std::nullopt;
  return snapshot->cached(query);
}

// Each pass takes a snapshot, asks the service, then takes a second snapshot. The results are
// merged only if both agree; otherwise the pass is thrown away and run again, up to kSearchPasses
// times.
DriveSearchResults SavedChangesStore::search(KessaClient& client, const std::string& drive,
                                             const std::string& query, std::stop_token stop) {
  for (int pass = 1;; ++pass) {
    Cancelled::check(stop);
    const std::optional<JournalSearchSnapshot> before = searchSnapshot(client, drive);
    std::vector<FileEntry> results;
    try {
      std::vector<std::string> queries{query};
      // The journal may need further texts searched to lay its tree over the service's results.
      // The user's own query stays first, and all answers go into one list.
      if (before) {
        const std::vector<std::string> extra = before->extraQueries();
        queries.insert(queries.end(), extra.begin(), extra.end());
      }
      for (const std::string& text : queries) {
        Cancelled::check(stop);
        std::vector<FileEntry> answer = client.call(FileProcedures::list(drive, "/", text), stop);
        results.insert(results.end(), std::make_move_iterator(answer.begin()),
                       std::make_move_iterator(answer.end()));
        // The limit counts the entries of all queries together, before the merge. Exactly
        // kMostSearchEntries still passes.
        if (results.size() > kMostSearchEntries) {
          throw KessaFailure(KessaFailure::kTooLarge, kTooManyMatches);
        }
      }
    } catch (const std::exception& failure) {
      // A cancelled search never falls back to the journal's answer.
      Cancelled::check(stop);
      // Only a lost connection may be answered offline; any other failure, such as too many
      // matches, goes on to the caller.
      if (!KessaClient::connectionUnavailable(failure)) throw;
      // Read again, because `before` may be out of date by the time the connection fails. If there
      // is no journal, the bare throw passes on the connection failure itself.
      const std::optional<JournalSearchSnapshot> offline = searchSnapshot(client, drive);
      if (!offline) throw;
      return offline->cached(query);
    }
    const std::optional<JournalSearchSnapshot> after = searchSnapshot(client, drive);
    // A journal that appeared or vanished counts as a change, and no journal both times counts as
    // none. Generation 7 before and 8 after means another pass.
    const bool unchanged = before.has_value() == after.has_value() &&
                           (!before || before->generation == after->generation);
    if (unchanged) {
      Cancelled::check(stop);
      // With no journal an empty snapshot does the merge, so both cases take the same path.
      return after.value_or(JournalSearchSnapshot{}).merge(results, query);
    }
    // A save landed between the two snapshots: the results may lie about the local tree.
    if (pass == kSearchPasses) {
      throw KessaFailure(KessaFailure::kConflict, kChangedDuringSearch);
    }
  }
}

}  // namespace kessa
