// What the app shows for a search of a drive: the matching entries sorted by path, those whose
// changes are not uploaded yet, and whether the answer came from the local tree alone. Plain
// value.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "KessaCore/records/FileEntry.h"

namespace kessa {

struct DriveSearchResults {
  std::vector<FileEntry> entries;
  std::set<std::string> pendingInodes;
  bool cachedOnly = false;  // from the journal's snapshot, without the service

  friend bool operator==(const DriveSearchResults&, const DriveSearchResults&) = default;
};

}  // namespace kessa
