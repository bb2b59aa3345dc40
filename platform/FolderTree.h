// A walk through a folder tree that skips hidden items (names that begin with "."; a hidden
// folder is not entered) and never follows a symbolic link: a link is reported as a link and a
// folder it points at is not entered. One walk belongs to one thread.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/FileFacts.h"

namespace kessa {

class FolderTree {
 public:
  struct Item {
    std::filesystem::path path;
    FileKind kind = FileKind::other;  // of the item itself, never of a link's target
  };

  // Starts the walk at the folder `root` (which itself is not reported). Throws
  // std::system_error when `root` cannot be opened as a folder.
  explicit FolderTree(const std::filesystem::path& root);

  // The next item, a folder before what it holds; none when the walk is over. Throws
  // std::system_error at the first error of the walk (a folder that cannot be read, an item
  // whose kind cannot be read); the walk must not be continued after that.
  std::optional<Item> next();

 private:
  std::filesystem::recursive_directory_iterator iterator_;
  bool atStart_ = true;
};

}  // namespace kessa
