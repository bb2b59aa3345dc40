// Cache maintenance. For now the two walks over a folder that holds one folder per drive
// (docs/range-cache-folders.md): finding the drive folders and emptying them. Stateless; safe
// for concurrent use.
#pragma once

#include <filesystem>
#include <vector>

namespace kessa {

class ContentCacheMaintenance {
 public:
  // The drive folders directly in `root`, in listing order: real folders (not links) named by
  // an identity text (KessaIdentity) or by 64 lowercase hexadecimal digits. Empty when nothing
  // exists at `root`. Throws KessaFailure 403 when `root` is not a real folder, and the file
  // system's std::system_error when it cannot be listed or an entry cannot be examined.
  static std::vector<std::filesystem::path> directories(const std::filesystem::path& root);

  // Empties every drive folder of directories(root), one at a time, each under its own lock:
  // first a new generation, then every range file removed. The first failure stops everything
  // and is thrown: folders before it are cleared, the failing one has a new generation and
  // part of its files, later ones are untouched. Takes each drive folder's lock; a caller may
  // hold the managed store's lock around it, never a drive folder's lock.
  static void clearDirectories(const std::filesystem::path& root);
};

}  // namespace kessa
