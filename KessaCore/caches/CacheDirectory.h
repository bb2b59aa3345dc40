// The handle on one drive's cache folder: the lock file that serialises every change and listing
// of the folder between all threads and processes, the generation file that names the current
// epoch of its content, and the range files below its "ContentCache" folder. The layout is
// described in docs/range-cache-folders.md. A plain value holding only the folder's path; every
// operation works on the file system itself, so any number of values, threads and processes may
// name one folder at once. Safe for concurrent use.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/FileLock.h"
#include "platform/PrivateFiles.h"

namespace kessa {

class CacheDirectory {
 public:
  // Names in every drive folder: never change.
  static constexpr std::string_view kLockFileName = "content-cache.lock";
  static constexpr std::string_view kGenerationFileName = "content-cache-generation";
  static constexpr std::string_view kContentFolderName = "ContentCache";
  // The generation of a folder that has no generation file.
  static constexpr std::string_view kInitialGeneration = "initial";

  // The folder `driveDirectory`, reached through `files` (which must outlive the value).
  explicit CacheDirectory(std::filesystem::path driveDirectory,
                          FileSystem& files = FileSystem::real())
      : driveDirectory_(std::move(driveDirectory)), files_(files) {}

  const std::filesystem::path& driveDirectory() const { return driveDirectory_; }
  FileSystem& fileSystem() const { return files_.files(); }
  // driveDirectory/"ContentCache": the folder of realm folders.
  std::filesystem::path contentFolder() const { return driveDirectory_ / kContentFolderName; }

  // Runs `body` (no arguments) while holding the folder's exclusive lock, waiting as long as
  // another holder has it, and returns what `body` returns or passes on what it throws; the lock
  // is released either way. Creates the drive folder (and missing parents, 0700) and the empty
  // lock file (0600) when missing. Every call opens its own descriptor, so two calls exclude each
  // other in one process as across processes. Not re-entrant: `body` must not lock this folder
  // again. Throws, without running `body`: the file system's std::system_error when the folder
  // cannot be created; KessaFailure 403 when the drive folder or an existing "ContentCache" is
  // not a real folder; std::system_error EACCES when the lock file cannot be opened or is not a
  // regular file of the user; EIO when it cannot be locked.
  template <class Body>
  decltype(auto) locked(Body&& body) const {
    FileLock held = lock();
    return std::forward<Body>(body)();
  }

  // The current generation: "initial" without a generation file, else the file's text exactly as
  // stored (a lowercase UUID stays lowercase). Throws KessaFailure 422 "The cache control file
  // is invalid." when the file is not a regular file, is a link, is larger than 64 bytes or does
  // not hold exactly one UUID text (no trimming: a trailing line break fails); std::system_error
  // when it cannot be examined or read. Nothing is repaired. REQUIRES: called inside locked().
  std::string generation() const;

  // Replaces the generation with a fresh random UUID in upper case, written atomically with mode
  // 0600. Throws std::system_error. REQUIRES: called inside locked().
  void advanceGeneration() const;

  // Checks, and with `create` first makes (0700, one folder at a time, parents not created),
  // the chain "ContentCache", the parent of `folder`, and `folder`. `folder` is a version folder:
  // two levels below contentFolder(). Throws std::system_error when a folder cannot be created
  // or examined (a missing one when `create` is false included), KessaFailure 403 when one is
  // not a real folder. REQUIRES: called inside locked(), or under the managed store's lock.
  void versionFolder(const std::filesystem::path& folder, bool create) const;

  // Every well-formed range file below "ContentCache", in walk order (FolderTree): regular files
  // named by the grammar of RangeFileName with a well-formed digest. Hidden items are skipped
  // and links never followed; no content is read. Empty, creating nothing, when "ContentCache" is
  // missing. Throws KessaFailure 403 when "ContentCache" is not a real folder, std::system_error
  // EIO when the walk cannot start, and the walk's own error when it fails part way (no list then).
  // REQUIRES: called inside locked(), or under the managed store's lock.
  std::vector<std::filesystem::path> files() const;

  // Succeeds only when `path` itself is a directory and not a symbolic link, and returns what
  // examining it told. Creates nothing and checks neither owner nor mode. Throws
  // std::system_error when the path cannot be examined (for example when it does not exist),
  // KessaFailure 403 "The cache location is not a regular folder." otherwise. Examines it
  // through `files`.
  static FileFacts requireDirectory(const std::filesystem::path& path,
                                    FileSystem& files = FileSystem::real());

  // Removes the folders that the removal of `file` left empty, from its own folder upwards, up
  // to (not including) `top`, which must hold `file`; stops at the first that is not empty or
  // cannot be removed. Keeps the walks of files() as short as what is stored. REQUIRES: called
  // inside locked(), or under the managed store's lock.
  static void removeEmptyParents(const std::filesystem::path& file,
                                 const std::filesystem::path& top, FileSystem& files);

  // PrivateFiles::folder through `files`, with a link at `folder` refused as requireDirectory
  // refuses it: KessaFailure 403. Throws what PrivateFiles::folder throws otherwise.
  static void privateFolder(const std::filesystem::path& folder,
                            const PrivateFiles& files = PrivateFiles());

 private:
  // Everything locked() does before running its body; the returned lock releases on its end.
  FileLock lock() const;

  std::filesystem::path driveDirectory_;
  PrivateFiles files_;
};

}  // namespace kessa
