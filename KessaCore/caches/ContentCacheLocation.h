// Where a client keeps cached ranges: a folder of drive folders (mountsRoot), the folder of one
// drive (driveDirectory), or the managed cache of a support folder (managed), whose drive folders
// the managed store finds. The drive-folder rule is described in docs/range-cache-folders.md.
// Immutable value.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kessa {

class ContentCacheLocation {
 public:
  enum class Kind { mountsRoot, driveDirectory, managed };

  // One folder per drive inside `root`; a drive's cache is inside its folder.
  static ContentCacheLocation mountsRoot(std::filesystem::path root);
  // The folder of one drive, given directly.
  static ContentCacheLocation driveDirectory(std::filesystem::path folder);
  // The managed cache of the support folder `supportDirectory`.
  static ContentCacheLocation managed(std::filesystem::path supportDirectory);

  Kind kind() const { return kind_; }
  // The folder the location was made with.
  const std::filesystem::path& folder() const { return folder_; }

  // The range-cache folder of `drive` ("ContentCache" inside the drive's folder): for
  // mountsRoot root/driveFolderName(drive)/"ContentCache", for driveDirectory folder/
  // "ContentCache" whatever the drive. Throws std::logic_error for managed, whose drive folders
  // only the managed store knows: passing it is a programming error.
  std::filesystem::path directory(std::string_view drive) const;

  // The name of a drive's folder inside a folder of drive folders: the drive text itself, kept
  // exactly, when it spells an identity (KessaIdentity); otherwise its digest (64 lowercase
  // hexadecimal digits), so no drive text can name a path outside.
  static std::string driveFolderName(std::string_view drive);

  friend bool operator==(const ContentCacheLocation&, const ContentCacheLocation&) = default;

 private:
  ContentCacheLocation(Kind kind, std::filesystem::path folder)
      : kind_(kind), folder_(std::move(folder)) {}

  Kind kind_;
  std::filesystem::path folder_;
};

}  // namespace kessa
