// Removing a folder tree through a file system: a tree with links that are removed and never
// followed, what is not there, a file in place of the folder, and a failing removal reported by
// one and dropped by the other way in.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/RemoveFolder.h"
#include "tests/support/Failures.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

TEST(RemoveFolderTest, RemovesTheTreeAndOnlyTheLinksInItNeverWhatTheyLeadTo) {
  testing::TemporaryDirectory root;
  fs::create_directories(root / "outside" / "kept");
  testing::writeFile(root / "outside" / "kept" / "file", "kept");
  fs::create_directories(root / "tree" / "a" / "b");
  testing::writeFile(root / "tree" / "a" / "b" / "deep", "x");
  testing::writeFile(root / "tree" / "top", "y");
  fs::create_directory_symlink(root / "outside", root / "tree" / "a" / "folder-link");
  fs::create_symlink(root / "outside" / "kept" / "file", root / "tree" / "file-link");
  fs::create_directory_symlink(root / "outside", root / "tree-link");
  fs::create_directories(root / "empty");
  testing::writeFile(root / "plain", "z");

  const fs::path cases[] = {root / "tree", root / "tree-link", root / "empty", root / "plain",
                            root / "missing"};
  for (const fs::path& folder : cases) {
    removeFolder(folder);
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder))) << folder;
  }
  EXPECT_EQ(testing::readFile(root / "outside" / "kept" / "file"), "kept");
}

TEST(RemoveFolderTest, AFailingRemovalIsThrownOrDroppedAndLeavesTheRest) {
  for (const bool quietly : {false, true}) {
    SCOPED_TRACE(quietly ? "quietly" : "throwing");
    testing::TemporaryDirectory root;
    fs::create_directories(root / "tree" / "sub");
    testing::writeFile(root / "tree" / "sub" / "file", "x");
    testing::FaultInjectingFileSystem files;
    files.arm(testing::FaultInjectingFileSystem::Call::unlink, 2);
    if (quietly) {
      removeFolderQuietly(root / "tree", files);
    } else {
      EXPECT_EQ(testing::errnoOf([&] { removeFolder(root / "tree", files); }), EIO);
    }
    // The file went, its folder could not, and the top was never reached.
    EXPECT_FALSE(fs::exists(root / "tree" / "sub" / "file"));
    EXPECT_TRUE(fs::is_directory(root / "tree" / "sub"));
    removeFolder(root / "tree", files);
    EXPECT_FALSE(fs::exists(root / "tree"));
  }
}

}  // namespace
}  // namespace kessa
