// A folder and its children as "directory_snapshot" returns them in one reply. Immutable value.
#pragma once

#include <vector>

#include "KessaCore/records/FileEntry.h"
#include "platform/Json.h"

namespace kessa {

struct JournalDirectorySnapshot {
  FileEntry directory;
  std::vector<FileEntry> entries;

  // Throws DecodingError when a key is missing or malformed.
  static JournalDirectorySnapshot fromJson(const Json& object) {
    return JournalDirectorySnapshot{
        .directory = json::required<FileEntry>(object, "directory"),
        .entries = json::required<std::vector<FileEntry>>(object, "entries")};
  }
};

}  // namespace kessa
