// A walk through a folder tree that skips hidden items (names that begin with "."; a hidden
// folder is not entered) and never follows a symbolic link: a link is reported as a link and a
// folder it points at is not entered. Every listing and examination goes through a FileSystem.
// One walk belongs to one thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/FileSystem.h"

namespace kessa {

class FolderTree {
 public:
  struct Item {
    std::filesystem::path path;
    FileKind kind = FileKind::other;  // of the item itself, never of a link's target
  };

  // Starts the walk at the folder `root` (which itself is not reported), reached through
  // `files`, which must outlive the walk. Throws std::system_error when `root` cannot be listed.
  explicit FolderTree(const std::filesystem::path& root, FileSystem& files = FileSystem::real());

  // The next item, a folder before what it holds; none when the walk is over. An item gone
  // between its folder's listing and its examination is passed over. Throws std::system_error
  // at the first error of the walk (a folder that cannot be listed, an item that cannot be
  // examined); the walk must not be continued after that.
  std::optional<Item> next();

 private:
  // The listing of one folder on the way down, and the index of its next entry.
  struct Level {
    std::vector<std::filesystem::path> entries;
    std::size_t next = 0;
  };

  FileSystem& files_;
  std::vector<Level> levels_;
  // The folder reported last, listed at the next call, so a failed listing is that call's error.
  std::optional<std::filesystem::path> entering_;
};

}  // namespace kessa
