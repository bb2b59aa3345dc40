// The file that keeps one account's last good drive list: "OfflineConnections/<identity>.json"
// in the support folder of the managed cache, written and read as a private file
// (docs/saved-drive-catalog.md). Holds only the file's path and the file system it reaches it
// through; the file is the only state, and the atomic replacement lets any number of threads and
// processes use it at once.
#pragma once

#include <filesystem>
#include <string_view>

#include "KessaCore/client/catalog/DriveCatalog.h"
#include "platform/FileSystem.h"

namespace kessa {

class SavedDriveCatalog {
 public:
  // The folder beside the offline store: never change.
  static constexpr std::string_view kFolderName = "OfflineConnections";
  static constexpr std::int64_t kMaximumFileBytes = 4 * 1024 * 1024;

  // The catalog of the account named by `identity` (the journal identity of the empty drive)
  // in `support`, reached through `files`, which must outlive the value. Touches no file.
  SavedDriveCatalog(const std::filesystem::path& support, std::string_view identity,
                    FileSystem& files = FileSystem::real());

  const std::filesystem::path& file() const { return file_; }

  // True when something, a link included, stands at the file's path.
  bool exists() const;
  // Makes the private folder when missing, then replaces the file. Throws what making or
  // checking the folder and writing the file throw.
  void save(const DriveCatalog& catalog) const;
  // The saved catalog with `offline` set. Throws what CacheDirectory::requireDirectory and
  // PrivateFiles::read throw for the folder and the file (at most 4 MiB), DecodingError,
  // and the 422 of DriveCatalog::validate.
  DriveCatalog load() const;
  // Removes the file when there is one. Throws what requireDirectory throws for the folder and
  // the file system's std::system_error.
  void forget() const;

 private:
  std::filesystem::path file_;
  FileSystem* files_;
};

}  // namespace kessa
