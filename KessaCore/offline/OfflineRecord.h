// The content of a revision folder's "record.json": the copy it holds, the folder listings saved
// with it and, for a kept folder, its files (docs/offline-store.md). Immutable value.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "KessaCore/offline/OfflineCopy.h"
#include "KessaCore/offline/OfflineDirectory.h"
#include "KessaCore/records/FileEntry.h"
#include "platform/Json.h"

namespace kessa {

struct OfflineRecord {
  OfflineCopy copy = {};
  // The listings of the kept entry's ancestors from "/" down to its parent and, for a kept
  // folder, of the folder and every folder below it.
  std::vector<OfflineDirectory> directories = {};
  // Folder copy only: each kept file under its key (the digest of its inode's UTF-8 bytes).
  std::optional<std::map<std::string, FileEntry>> members = {};

  // Checks the record against itself: a size that is not negative and, for a kept folder,
  // members that match `copy.fileCount` (absent counting as 1), each under its own key, none a
  // folder, all of the copy's drive, strictly below the copy's path and of a size that is not
  // negative, and a saved listing of the kept folder itself. Throws the unverifiable-copy
  // KessaFailure 422 when any of these fails.
  void verify() const;

  // "copy" and "directories" are required, "members" optional; throws DecodingError otherwise.
  static OfflineRecord fromJson(const Json& object);
  // An absent `members` is left out.
  Json toJson() const;
};

}  // namespace kessa
