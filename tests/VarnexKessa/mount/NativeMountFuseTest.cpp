// The mount controller end to end as the app runs it: the real mount helper (its FUSE mount), the
// real journal host and the service double; the controller reads the real /proc/self/mountinfo
// and unmounts with the real fusermount3. Skipped where the helper's mount cannot come up (no
// FUSE device, or a helper without its FUSE front end: the start then fails and the log says why).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/VarnexKessa/support/ControllerHarness.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using kessa::testing::readFile;

class NativeMountFuseTest : public ::testing::Test, public testing::ControllerHarness {
 protected:
  NativeMountFuseTest()
      : ControllerHarness(KESSA_NATIVE_MOUNT_PROGRAM, "/proc/self/mountinfo", SystemPrograms{}) {}

  void SetUp() override {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no FUSE device";
  }
  void TearDown() override {
    // Nothing stays mounted: a dead mount of a killed helper included.
    for (const MountInfo& info : system_.mountTable()) {
      if (info.path.starts_with(mountRoot_.string())) {
        runner_.run(programs_.fusermount, {"-u", "-z", info.path});
      }
    }
    if (const pid_t pid = sessionPid(); pid > 0) ended(pid);
  }

  // True when the start failed without a mount: the helper cannot mount here.
  bool mountUnsupported(const NativeMount& mount) const {
    return mount.failure().has_value() && !system_.mountInfo(*mount.mountPath());
  }
};

TEST_F(NativeMountFuseTest, MountsAdoptsRefusesAnotherConnectionAndEjects) {
  auto mount = controller();
  mount->start();
  EXPECT_TRUE(mount->mounting());
  ASSERT_TRUE(executor_.runUntil([&] { return !mount->mounting(); }, 120));
  if (mountUnsupported(*mount)) GTEST_SKIP() << "the helper did not mount: " << helperLog();
  ASSERT_EQ(mount->failure(), std::nullopt) << helperLog();
  const std::string path = *mount->mountPath();
  const MountInfo info = *system_.mountInfo(path);
  EXPECT_EQ(info.kind, "smbfs");
  EXPECT_TRUE(system_.isMounted(path, resource()));
  expectMountConfiguration();
  EXPECT_NE(readFile(bookmarks_).find(SidebarEntries::fileUri(path)), std::string::npos);

  const pid_t helper = sessionPid();
  auto again = expectAdopted();
  auto other = controller("another-token");
  EXPECT_EQ(refusalOf(*other), NativeMount::kPreviousConnection);

  mount->unmount()(std::stop_token());
  EXPECT_FALSE(system_.mountInfo(path));
  EXPECT_FALSE(system_.nativeSessionIsRunning(resource()));
  EXPECT_TRUE(ended(helper));
  EXPECT_EQ(readFile(bookmarks_).find(SidebarEntries::fileUri(path)), std::string::npos);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(NativeMountFuseTest, ADeadMountOfAKilledHelperIsDetachedAndSavedChangesAreKept) {
  auto mount = controller();
  startAndWait(*mount);
  if (mountUnsupported(*mount)) GTEST_SKIP() << "the helper did not mount: " << helperLog();
  ASSERT_EQ(mount->failure(), std::nullopt) << helperLog();
  const fs::path path = *mount->mountPath();
  {
    std::ofstream saved(path / "saved.txt");
    saved << "kept";
  }
  ASSERT_EQ(readFile(path / "saved.txt"), "kept");
  const pid_t helper = sessionPid();
  ::kill(helper, SIGKILL);
  ASSERT_TRUE(ended(helper));
  EXPECT_TRUE(system_.mountInfo(path.string()));  // the dead mount stays in the table
  EXPECT_TRUE(mount->interrupted());

  auto next = controller();
  startAndWait(*next);
  ASSERT_EQ(next->failure(), std::nullopt) << helperLog();
  EXPECT_NE(sessionPid(), helper);
  EXPECT_EQ(readFile(path / "saved.txt"), "kept");
  next->unmount()(std::stop_token());
}

TEST_F(NativeMountFuseTest, ATmpfsAtTheMountPointIsAnotherVolume) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  fs::create_directories(mountRoot_);
  fs::permissions(mountRoot_, fs::perms::owner_all);
  const fs::path path = fs::canonical(mountRoot_) / ("Drive-" + drive_.substr(0, 8));
  fs::create_directories(path);
  if (::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "tmpfs cannot be mounted here";
  }
  auto mount = controller();
  EXPECT_EQ(refusalOf(*mount), MountRelease::kForeignVolume);
  EXPECT_TRUE(system_.mountInfo(path.string()));
  ::umount2(path.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace varnex
