// What a drive's journal contributes to search: every node of its namespace, removed ones
// included (so that the service's results for locally deleted files can be dropped), with the
// namespace generation read in the same transaction. Plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "KessaCore/client/records/FileEntry.h"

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

  friend bool operator==(const JournalSearchSnapshot&, const JournalSearchSnapshot&) = default;
};

}  // namespace kessa
