// File facts, modification dates, hard links and one-level listings: the small file-system layer
// the caches stand on.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/FileFacts.h"
#include "platform/FileSystem.h"
#include "platform/FolderListing.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using testing::TemporaryDirectory;
namespace fs = std::filesystem;

// The size is the five bytes written. A link must report its own kind, or a walk over folders
// could follow it out of the tree.
TEST(FileFactsTest, DescribesThePathItselfNotALinkTarget) {
  TemporaryDirectory root;
  testing::writeFile(root / "file", "12345", 0640);
  fs::create_symlink(root / "file", root / "link");
  const FileFacts file = FileFacts::of(root / "file");
  EXPECT_EQ(file.kind, FileKind::regular);
  EXPECT_EQ(file.size, 5);
  EXPECT_EQ(file.permissions, 0640u);
  EXPECT_EQ(file.linkCount, 1u);
  EXPECT_EQ(FileFacts::of(root / "link").kind, FileKind::symbolicLink);
  EXPECT_EQ(FileFacts::of(root.path()).kind, FileKind::directory);
}

// The file system's facts tell what lstat and stat tell, and the mount besides: one id for every
// path of one mount, another for another mount.
TEST(FileFactsTest, TheFileSystemTellsWhatStatTellsAndTheMount) {
  TemporaryDirectory root;
  testing::writeFile(root / "file", "12345", 0640);
  fs::create_symlink(root / "file", root / "link");
  FileSystem& files = FileSystem::real();
  // A file, a link and a folder, each asked for without following links, as FileFacts::of does.
  for (const fs::path& path : {root / "file", root / "link", root.path()}) {
    const std::optional<FileFacts> told = files.stat(path, false);
    ASSERT_TRUE(told) << path;
    const FileFacts known = FileFacts::of(path);
    EXPECT_EQ(told->kind, known.kind) << path;
    EXPECT_EQ(told->size, known.size) << path;
    EXPECT_EQ(told->allocatedBytes, known.allocatedBytes) << path;
    EXPECT_EQ(told->device, known.device) << path;
    EXPECT_EQ(told->inode, known.inode) << path;
    EXPECT_EQ(told->linkCount, known.linkCount) << path;
    EXPECT_EQ(told->owner, known.owner) << path;
    EXPECT_EQ(told->permissions, known.permissions) << path;
    EXPECT_EQ(told->modified, known.modified) << path;
    // The nanoseconds are compared as integers, because the modified value, a floating-point
    // number of seconds, cannot hold them all.
    EXPECT_EQ(told->modifiedAt.tv_nsec, known.modifiedAt.tv_nsec) << path;
    EXPECT_EQ(told->changedAt.tv_sec, known.changedAt.tv_sec) << path;
    EXPECT_EQ(told->changedAt.tv_nsec, known.changedAt.tv_nsec) << path;
  }
  // With true the link is followed, so the inode is that of its target.
  EXPECT_EQ(files.stat(root / "link", true)->inode, FileFacts::of(root / "file").inode);
  // A missing path gives an empty result here, where FileFacts::of throws.
  EXPECT_FALSE(files.stat(root / "missing", false));

  // The id is optional: without one there is nothing to compare, and the checks above have already
  // run.
  const std::optional<std::uint64_t> mount = files.stat(root / "file", false)->mount;
  if (!mount) GTEST_SKIP() << "this kernel tells no unique mount id";
  EXPECT_EQ(files.stat(root.path(), false)->mount, mount);
  // /proc is a mount of its own, so its id must differ from that of the temporary folder.
  EXPECT_NE(files.stat("/proc", false)->mount, mount);
}

// Only a missing name counts as absence. A path below a regular file fails with ENOTDIR, which
// must not pass for "not there".
TEST(FileFactsTest, AbsenceIsNoneButOtherFailuresThrow) {
  TemporaryDirectory root;
  EXPECT_FALSE(FileFacts::ifPresent(root / "missing"));
  // A dangling link exists.
  fs::create_symlink(root / "missing", root / "dangling");
  // The link itself is looked at, so its missing target does not matter.
  EXPECT_TRUE(FileFacts::ifPresent(root / "dangling"));
  testing::writeFile(root / "file", "x");
  EXPECT_THROW(FileFacts::ifPresent(root / "file" / "below"), std::system_error);
  EXPECT_THROW(FileFacts::of(root / "missing"), std::system_error);
}

TEST(FileFactsTest, SetsTheModificationDateOfTheLinkItself) {
  TemporaryDirectory root;
  testing::writeFile(root / "file", "x");
  FileSystem::real().setModified(root / "file", 1'500'000'000.25);
  // A double near 1.5e9 has steps of about 2.4e-7 seconds, so the tolerance allows a few of them
  // and still proves that the quarter second was kept.
  EXPECT_NEAR(FileFacts::of(root / "file").modified, 1'500'000'000.25, 1e-6);

  fs::create_symlink(root / "file", root / "link");
  FileSystem::real().setModified(root / "link", 1'600'000'000);
  EXPECT_NEAR(FileFacts::of(root / "link").modified, 1'600'000'000, 1e-6);
  // The target keeps its earlier date; following the link would have moved it to 1'600'000'000.
  EXPECT_NEAR(FileFacts::of(root / "file").modified, 1'500'000'000.25, 1e-6);
  EXPECT_THROW(FileSystem::real().setModified(root / "missing", 0), std::system_error);
}

// Inodes are unique only within one device, so both numbers have to match before two names are
// known to be one file.
TEST(FileFactsTest, HardLinksShareTheInodeAndCountTheirNames) {
  TemporaryDirectory root;
  testing::writeFile(root / "file", "shared");
  fs::create_hard_link(root / "file", root / "second");
  const FileFacts first = FileFacts::of(root / "file");
  const FileFacts second = FileFacts::of(root / "second");
  EXPECT_EQ(first.inode, second.inode);
  EXPECT_EQ(first.device, second.device);
  // The count belongs to the inode, so either name reports 2.
  EXPECT_EQ(second.linkCount, 2u);
}

TEST(FileFactsTest, ListingIncludesHiddenEntriesOneLevelDeep) {
  TemporaryDirectory root;
  testing::writeFile(root / ".hidden", "x");
  fs::create_directories(root / "folder" / "deeper");
  std::vector<std::string> names;
  for (const fs::path& entry : FolderListing::entries(root.path())) {
    names.push_back(entry.filename().string());
  }
  // A folder is listed in no promised order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  // "deeper" is absent because the listing stops at the first level.
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "folder"}));
  EXPECT_THROW(FolderListing::entries(root / "missing"), std::system_error);
}

}  // namespace
}  // namespace kessa
