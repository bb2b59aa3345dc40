// What a drive's journal contributes to search: every node of its namespace, removed ones
// included (so that the service's results for locally deleted files can be dropped), with the
// namespace generation read in the same transaction, and the search overlay over it: the drive as
// the user sees it laid over the service's results, which know only what was uploaded. Plain
// value; its functions are pure.
//
// A moved folder is a dirty, live folder with a base whose path differs from its own: moved or
// renamed locally, not uploaded yet. A query matches every entry but the root whose whole path
// holds it, letter case aside; the empty query matches nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KessaCore/records/FileEntry.h"
#include "KessaCore/recovery/DriveSearchResults.h"

namespace kessa {

struct JournalSearchSnapshot {
  struct Item {
    FileEntry entry = {};                // the node as the user sees it
    std::optional<FileEntry> base = {};  // the service's version underneath
    bool dirty = false;                  // holds unsent changes (or waits on another's)
    bool deleted = false;                // removed locally

    friend bool operator==(const Item&, const Item&) = default;
  };

  std::int64_t generation = 0;
  std::vector<Item> items = {};  // in the namespace table's order

  // The old locations ("/" ended) of the moved folders that the service must also be searched
  // for, shortest first; one inside another's old location adds none.
  std::vector<std::string> extraQueries() const;
  // The live entries that match `query`, from the snapshot alone.
  DriveSearchResults cached(const std::string& query) const;
  // The service's `results` (of the query and of extraQueries(), in the service's order) with
  // the local tree laid over them: nodes with waiting changes replace what the service has of
  // them, entries under a moved folder's old location move to its new one, local changes that
  // match are added. For equal paths the later result wins.
  DriveSearchResults merge(const std::vector<FileEntry>& results, const std::string& query) const;

  friend bool operator==(const JournalSearchSnapshot&, const JournalSearchSnapshot&) = default;
};

}  // namespace kessa
