// Listing one folder: paths or bare names, hidden entries included, and the error of a folder
// that cannot be listed.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

#include "platform/FolderListing.h"
#include "tests/support/Failures.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

TEST(FolderListingTest, NamesAndPathsListTheSameEntries) {
  testing::TemporaryDirectory root;
  testing::writeFile(root / "a.range", "");
  testing::writeFile(root / ".hidden", "");
  fs::create_directory(root / "folder");
  // The target does not exist, so this entry appears only if the listing reports the link itself
  // instead of looking behind it.
  fs::create_symlink(root / "missing", root / "link");
  // Sets make the comparison independent of the order in which the file system returns entries.
  std::set<std::string> named;
  FolderListing::eachName(root.path(), [&](std::string_view name) { named.emplace(name); });
  std::set<std::string> listed;
  for (const fs::path& entry : FolderListing::entries(root.path())) {
    // Each path must be the given folder plus one name; that makes filename() comparable with the
    // bare names.
    EXPECT_EQ(entry.parent_path(), root.path());
    listed.insert(entry.filename().string());
  }
  EXPECT_EQ(named, (std::set<std::string>{"a.range", ".hidden", "folder", "link"}));
  EXPECT_EQ(listed, named);
}

TEST(FolderListingTest, AFolderThatCannotBeListedFails) {
  testing::TemporaryDirectory root;
  testing::writeFile(root / "file", "");
  // Two different causes, so that a fixed error code could not pass: nothing at the path, and a
  // path that is no folder.
  const std::pair<fs::path, int> cases[] = {{root / "missing", ENOENT}, {root / "file", ENOTDIR}};
  for (const auto& [folder, code] : cases) {
    EXPECT_EQ(testing::errnoOf([&] { FolderListing::eachName(folder, [](std::string_view) {}); }),
              code)
        << folder;
    // The form that returns paths must fail with the same code, not return an empty list.
    EXPECT_EQ(testing::errnoOf([&] { FolderListing::entries(folder); }), code) << folder;
  }
}

}  // namespace
}  // namespace kessa
