#include "platform/FolderTree.h"

#include <system_error>

namespace kessa {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::error_code& error, const fs::path& path) {
  throw std::system_error(error.value(), std::generic_category(), path.string());
}

FileKind kindOf(fs::file_type type) {
  switch (type) {
    case fs::file_type::regular:
      return FileKind::regular;
    case fs::file_type::directory:
      return FileKind::directory;
    case fs::file_type::symlink:
      return FileKind::symbolicLink;
    default:
      return FileKind::other;
  }
}

fs::recursive_directory_iterator open(const fs::path& root) {
  std::error_code error;
  // Without follow_directory_symlink the iterator never enters a linked folder.
  fs::recursive_directory_iterator iterator(root, fs::directory_options::none, error);
  if (error) fail(error, root);
  return iterator;
}

}  // namespace

FolderTree::FolderTree(const fs::path& root) : iterator_(open(root)) {}

std::optional<FolderTree::Item> FolderTree::next() {
  std::error_code error;
  if (!atStart_) {
    iterator_.increment(error);
    if (error) fail(error, "folder walk");
  }
  atStart_ = false;
  while (iterator_ != fs::recursive_directory_iterator()) {
    const fs::directory_entry& entry = *iterator_;
    if (entry.path().filename().string().starts_with('.')) {
      iterator_.disable_recursion_pending();
      iterator_.increment(error);
      if (error) fail(error, "folder walk");
      continue;
    }
    const fs::file_status status = entry.symlink_status(error);
    if (error) fail(error, entry.path());
    return Item{entry.path(), kindOf(status.type())};
  }
  return std::nullopt;
}

}  // namespace kessa
