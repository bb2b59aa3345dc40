// The mounted tree over a real folder standing in for the mount: refused paths, removal that
// removes links and not what they lead to, walks that a link on the way cannot turn aside, and a
// folder of another file system left whole (a tmpfs, as root).
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "KessaCore/records/KessaFailure.h"
#include "VarnexKessa/browser/MountedTree.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;

// Runs MountedTree's operations on a temporary folder and checks both the error reported and what
// is left on disk. Badly formed paths are expected as KessaFailure with status 400, while failures
// met during the walk come as std::system_error, which errnoOf turns into a number to compare. A
// sibling folder outside the root holds a file that must survive. This helper creates missing
// parent folders, so tests can write nested files in one call.
void write(const fs::path& file, const std::string& text = "x") {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// Gives the error code of the std::system_error thrown by the call, or 0 when it returns normally.
// Other exception types pass through and fail the test.
int errnoOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::system_error& error) {
    return error.code().value();
  }
  return 0;
}

class MountedTreeTest : public ::testing::Test {
 protected:
  // Declared first because the paths and the tree below are initialised from it, and members are
  // built in declaration order.
  kessa::testing::TemporaryDirectory folder_;
  const fs::path root_ = folder_.path() / "mount";
  const fs::path outside_ = folder_.path() / "outside";
  MountedTree tree_{root_};

  void SetUp() override {
    fs::create_directories(root_);
    write(outside_ / "keep.txt", "kept");
  }
};

TEST_F(MountedTreeTest, RefusesPathsThatCouldLeaveTheRoot) {
  // The explicit length of 4 keeps the NUL byte and the b after it; built from the literal alone,
  // the string would end at "/a" and be a valid path.
  const std::vector<std::string> refused = {"",      "a",  "/../outside", "/a/../../outside",
                                            "/a//b", "/.", "/a/./b",      std::string("/a\0b", 4),
                                            "//"};
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    EXPECT_THROW(MountedTree::components(path), kessa::KessaFailure);
    try {
      // Repeats the check through a real operation, so a refusal in components() is seen to reach
      // the caller as status 400.
      tree_.remove(path);
      ADD_FAILURE() << "removed";
    } catch (const kessa::KessaFailure& failure) {
      EXPECT_EQ(failure.status(), 400);
    }
  }
  EXPECT_EQ(MountedTree::components("/a/b/"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(MountedTree::components("/").empty());
  // "/" parses to an empty list of components, so its refusal belongs to remove() and not to the
  // parser.
  EXPECT_THROW(tree_.remove("/"), kessa::KessaFailure) << "the root itself";
  EXPECT_TRUE(fs::exists(outside_ / "keep.txt"));
}

TEST_F(MountedTreeTest, RemovesFoldersDepthFirstAndLinksThemselves) {
  write(root_ / "Docs" / "a.txt");
  write(root_ / "Docs" / "Deep" / "b.txt");
  fs::create_directory_symlink(outside_, root_ / "Docs" / "Deep" / "away");
  fs::create_symlink(outside_ / "keep.txt", root_ / "Docs" / "file-link");
  write(root_ / "Other.txt");

  tree_.remove("/Docs");
  // symlink_status looks at the name itself. Plain exists() follows links, and would report a
  // leftover link as gone if its target were missing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "Docs")));
  EXPECT_TRUE(fs::exists(root_ / "Other.txt"));
  EXPECT_TRUE(fs::exists(outside_ / "keep.txt"));

  // A link removed as an item of its own goes, its target stays.
  fs::create_directory_symlink(outside_, root_ / "Link");
  // The trailing slash matters: path resolution usually follows a link written that way, yet here
  // the link itself must go.
  tree_.remove("/Link/");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "Link")));
  EXPECT_TRUE(fs::exists(outside_ / "keep.txt"));
  EXPECT_EQ(errnoOf([&] { tree_.remove("/Missing"); }), ENOENT);
}

TEST_F(MountedTreeTest, ALinkOnTheWayIsNotFollowed) {
  fs::create_directory_symlink(outside_, root_ / "Link");
  // The link leads to a real folder holding this file, so ENOTDIR comes from refusing to pass
  // through the link, not from a missing target.
  EXPECT_EQ(errnoOf([&] { tree_.remove("/Link/keep.txt"); }), ENOTDIR);
  EXPECT_EQ(errnoOf([&] { tree_.createFolder("/Link/made"); }), ENOTDIR);
  EXPECT_EQ(errnoOf([&] { tree_.rename("/Link/keep.txt", "/stolen.txt"); }), ENOTDIR);
  EXPECT_TRUE(fs::exists(outside_ / "keep.txt"));
  EXPECT_FALSE(fs::exists(outside_ / "made"));

  // The same operations succeed on a real folder, which ties the refusals above to the link.
  tree_.createFolder("/New");
  write(root_ / "New" / "n.txt");
  tree_.rename("/New/n.txt", "/n.txt");
  EXPECT_TRUE(fs::exists(root_ / "n.txt"));
  EXPECT_EQ(errnoOf([&] { tree_.createFolder("/New"); }), EEXIST);
}

TEST_F(MountedTreeTest, AFailedRemovalKeepsWhatItHadNotReached) {
  kessa::testing::FaultInjectingFileSystem files;
  const MountedTree tree(root_, files);
  write(root_ / "Docs" / "a.txt");
  write(root_ / "Docs" / "b.txt");
  // The second unlink fails with EIO, so one of the two files is already gone and the other
  // remains. Which one depends on directory order, so the test counts entries instead of naming
  // them.
  files.arm(kessa::testing::FaultInjectingFileSystem::Call::unlink, 2);
  EXPECT_EQ(errnoOf([&] { tree.remove("/Docs"); }), EIO);
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "Docs"), fs::directory_iterator()), 1);
}

TEST_F(MountedTreeTest, AFolderOfAnotherFileSystemIsLeftWhole) {
  const fs::path inner = root_ / "Docs" / "mounted";
  fs::create_directories(inner);
  // Mounting needs privileges, so the test is skipped where the call is refused.
  if (::mount("tmpfs", inner.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  // Written after the mount, so the file lies on the tmpfs and not in the folder beneath it.
  write(inner / "precious.txt");
  EXPECT_EQ(errnoOf([&] { tree_.remove("/Docs"); }), EXDEV);
  // A path that names the file directly is refused too, as the walk would have to cross into the
  // other file system.
  EXPECT_EQ(errnoOf([&] { tree_.remove("/Docs/mounted/precious.txt"); }), EXDEV);
  EXPECT_TRUE(fs::exists(inner / "precious.txt"));
  ::umount2(inner.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace varnex
