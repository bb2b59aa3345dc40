// Creating folders with their missing parents: from nothing, over existing folders and links,
// and the refusals where a file stands in the way.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/CreateFolders.h"
#include "tests/support/Failures.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

TEST(CreateFoldersTest, MakesEveryMissingFolderWithTheModeAndLeavesExistingOnes) {
  testing::TemporaryDirectory root;
  fs::create_directories(root / "kept");
  fs::permissions(root / "kept", fs::perms::owner_all | fs::perms::group_read);
  fs::create_directory_symlink(root / "kept", root / "link");
  // The second path repeats the first and must succeed on folders already there; the last one ends
  // in a slash, which leaves an empty final name.
  const fs::path cases[] = {root / "a" / "b" / "c", root / "a" / "b" / "c",
                            root / "a" / "d",       root / "kept" / "e" / "f",
                            root / "link" / "g",    root / "a" / "b" / ""};
  for (const fs::path& folder : cases) {
    createFolders(folder, 0700);
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
  }
  // The parent made on the way gets the same mode as the folder asked for.
  EXPECT_EQ(testing::modeOf(root / "a"), 0700u);
  EXPECT_EQ(testing::modeOf(root / "a" / "b" / "c"), 0700u);
  // 0740 is what the test set before; the 0700 passed for "e" and "f" must not reach a folder that
  // was there.
  EXPECT_EQ(testing::modeOf(root / "kept"), 0740u);
  // "g" was asked for below the link and so lies in the link's target.
  EXPECT_TRUE(fs::is_directory(root / "kept" / "g"));
}

// The code tells the two situations apart: EEXIST when the file holds the very name wanted,
// ENOTDIR when it stands where a parent should be.
TEST(CreateFoldersTest, AFileInTheWayIsRefused) {
  testing::TemporaryDirectory root;
  testing::writeFile(root / "file", "");
  const std::pair<fs::path, int> cases[] = {{root / "file", EEXIST},
                                            {root / "file" / "below", ENOTDIR},
                                            {root / "file" / "x" / "y", ENOTDIR}};
  for (const auto& [folder, code] : cases) {
    EXPECT_EQ(testing::errnoOf([&] { createFolders(folder, 0700); }), code) << folder;
  }
}

}  // namespace
}  // namespace kessa
