// A drive's mounted folder as the browser changes it: joins a drive path ("/a/b", from a
// listing: outside input) onto the mount root and removes, renames or creates there, never
// acting outside the root. A path with an empty, ".", ".." or NUL component is refused before
// anything is touched; every walk starts at the root's descriptor and opens each folder below it
// with O_NOFOLLOW | O_DIRECTORY, so neither a link nor a rename above the item can lead it
// elsewhere; removal goes depth first with unlinkat, removing links themselves and never
// entering a folder on another file system than the root's (st_dev).
//
// Immutable after construction; safe for concurrent use. Its calls block on the file system: the
// browser runs them on a worker thread (offMain) and gets the result on the main executor.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"

namespace varnex {

class MountedTree {
 public:
  static constexpr const char* kRefusedPath = "This item's path cannot be used on this computer.";

  // The tree under `root` (the drive's mount point) through `files`, which must outlive it.
  explicit MountedTree(std::filesystem::path root,
                       kessa::FileSystem& files = kessa::FileSystem::real());

  // The components of a drive path, "/" alone giving none. Throws KessaFailure 400 kRefusedPath
  // for a path not beginning with "/" or holding an empty, ".", ".." or NUL component (a single
  // trailing "/" aside).
  static std::vector<std::string> components(std::string_view drivePath);

  // Removes the item at `drivePath` (a folder with everything in it; a link itself, never what it
  // leads to). Throws KessaFailure 400 for a refused path or the root itself; std::system_error
  // with the failing call's errno (ENOENT when nothing is there, ENOTDIR when a folder on the way
  // is a file or a link, EXDEV when a folder inside lies on another file system, which is left
  // whole). What was removed before a failure stays removed.
  void remove(std::string_view drivePath) const;
  // Renames (or moves) the item at `from` to `to`, never replacing anything: EEXIST when an item
  // is at `to` already (FileSystem::renameNoReplace). Throws as remove() does.
  void rename(std::string_view from, std::string_view to) const;
  // Creates the folder `drivePath` (mode 0755 less the umask); EEXIST when something is there.
  void createFolder(std::string_view drivePath) const;

  const std::filesystem::path& root() const { return root_; }

 private:
  // The parent folder of the last component, opened along the walk, and that component.
  struct Place {
    kessa::UniqueFd folder;
    std::string name;
    std::uint64_t device = 0;  // the root's file system
  };
  Place place(std::string_view drivePath) const;
  // Removes everything inside the open folder `folder`, depth first.
  void empty(int folder, std::uint64_t device) const;

  const std::filesystem::path root_;
  kessa::FileSystem& files_;
};

}  // namespace varnex
