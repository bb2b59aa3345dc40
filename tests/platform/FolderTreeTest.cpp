/*
 * Walks small trees on disk and compares what a pull-style iterator reports with what was created.
 * Each next() gives one item with its path and kind, until an empty optional ends the walk. One
 * helper gathers a whole walk into a map for tests where order does not matter, while the order
 * test calls next() itself and uses an injected listing failure.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "platform/FolderTree.h"
#include "tests/support/Failures.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using testing::TemporaryDirectory;
namespace fs = std::filesystem;

std::map<std::string, FileKind> walk(const fs::path& root) {
  std::map<std::string, FileKind> seen;
  FolderTree tree(root);
  while (std::optional<FolderTree::Item> item = tree.next()) {
    // Keys are relative to the root, such as "a/b/file", so they do not depend on the temporary
    // folder's name. The lexical form leaves links unresolved.
    seen[item->path.lexically_relative(root).string()] = item->kind;
  }
  return seen;
}

TEST(FolderTreeTest, SkipsHiddenItemsAndNeverFollowsLinks) {
  TemporaryDirectory root;
  fs::create_directories(root / "a" / "b");
  testing::writeFile(root / "a" / "b" / "file", "x");
  testing::writeFile(root / "a" / ".hidden-file", "x");
  fs::create_directories(root / ".hidden-folder");
  testing::writeFile(root / ".hidden-folder" / "inside", "x");
  TemporaryDirectory outside;
  testing::writeFile(outside / "elsewhere", "x");
  // The target holds a file, so following this link would add "a/linked-folder/elsewhere" to the
  // result and fail the comparison.
  fs::create_directory_symlink(outside.path(), root / "a" / "linked-folder");
  fs::create_symlink(root / "a" / "b" / "file", root / "file-link");

  const std::map<std::string, FileKind> expected = {
      {"a", FileKind::directory},
      {"a/b", FileKind::directory},
      {"a/b/file", FileKind::regular},
      {"a/linked-folder", FileKind::symbolicLink},
      {"file-link", FileKind::symbolicLink},
  };
  EXPECT_EQ(walk(root.path()), expected);
}

TEST(FolderTreeTest, EmptyFolderAndMissingRoot) {
  TemporaryDirectory root;
  EXPECT_TRUE(walk(root.path()).empty());
  // A missing root fails already in the constructor, before any next().
  EXPECT_THROW(FolderTree(root / "missing"), std::system_error);
}

TEST(FolderTreeTest, AFolderComesBeforeWhatItHoldsAndAFailedListingEndsTheWalk) {
  TemporaryDirectory root;
  fs::create_directories(root / "a" / "b");
  testing::writeFile(root / "a" / "b" / "file", "x");
  testing::FaultInjectingFileSystem files;
  {
    FolderTree tree(root.path(), files);
    std::vector<fs::path> order;
    while (std::optional<FolderTree::Item> item = tree.next()) order.push_back(item->path);
    EXPECT_EQ(order,
              (std::vector<fs::path>{root / "a", root / "a" / "b", root / "a" / "b" / "file"}));
  }
  // The root's listing is the first; the second, of "a", fails the call after "a" was reported.
  files.arm(testing::FaultInjectingFileSystem::Call::list, 2, EACCES);
  FolderTree tree(root.path(), files);
  ASSERT_EQ(tree.next()->path, root / "a");
  // The failure must surface as an error; an empty optional here would make an unreadable folder
  // look like the end of the tree.
  EXPECT_EQ(testing::errnoOf([&] { tree.next(); }), EACCES);
}

}  // namespace
}  // namespace kessa
