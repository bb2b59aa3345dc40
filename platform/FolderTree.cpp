/*
 * Walks a tree depth first, one item per call, with a stack of folder listings in place of
 * recursion. A reported folder is remembered and its listing pushed at the next call, so its
 * contents come before its remaining siblings; a used-up listing is popped.
 */
#include "platform/FolderTree.h"

#include <utility>

namespace kessa {

FolderTree::FolderTree(const std::filesystem::path& root, FileSystem& files) : files_(files) {
  levels_.push_back({files_.list(root)});
}

std::optional<FolderTree::Item> FolderTree::next() {
  if (entering_) {
    levels_.push_back({files_.list(*entering_)});
    entering_.reset();
  }
  while (!levels_.empty()) {
    Level& level = levels_.back();
    if (level.next == level.entries.size()) {
      levels_.pop_back();
      continue;
    }
    std::filesystem::path& path = level.entries[level.next++];
    if (path.filename().string().starts_with('.')) continue;
    // lstat: a link is described, never followed, and so never entered.
    const std::optional<FileFacts> facts = files_.stat(path, false);
    if (!facts) continue;
    // A copy, taken before the return below moves the path out of the listing.
    if (facts->kind == FileKind::directory) entering_ = path;
    return Item{std::move(path), facts->kind};
  }
  return std::nullopt;
}

}  // namespace kessa
