// What keep-both recovery hands back to the app: the entries of the copies queued again and the
// recovery folder that holds the preserved versions. Plain value.
#pragma once

#include <filesystem>
#include <vector>

#include "KessaCore/records/FileEntry.h"

namespace kessa {

struct RecoveredConflict {
  std::vector<FileEntry> files = {};  // as the namespace returned them
  std::filesystem::path archive;      // the recovery folder

  // The first recovered entry, which the app shows. REQUIRES: `files` is not empty (a recovery
  // that succeeds always queues a copy).
  const FileEntry& file() const { return files.front(); }

  friend bool operator==(const RecoveredConflict&, const RecoveredConflict&) = default;
};

}  // namespace kessa
