// The mount controller end to end as the app runs it: the real mount helper (its FUSE mount), the
// real journal host (the stub host where a host must hold a request) and the service double; the
// controller reads the real /proc/self/mountinfo and unmounts with the real fusermount3. Skipped
// where the helper's mount cannot come up (no FUSE device, or a helper without its FUSE front
// end: the start then fails and the log says why).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "platform/FuseConnection.h"
#include "platform/ProcessStatus.h"
#include "tests/VarnexKessa/support/ControllerHarness.h"
#include "tests/support/ThreadStacks.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using kessa::testing::readFile;

class NativeMountFuseTest : public ::testing::Test, public testing::ControllerHarness {
 protected:
  explicit NativeMountFuseTest(const std::string& journalHost = KESSA_JOURNAL_HOST)
      : ControllerHarness(KESSA_NATIVE_MOUNT_PROGRAM, "/proc/self/mountinfo", SystemPrograms{},
                          journalHost) {}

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

// The stub host, which holds a program's create and meanwhile tells the helper of a change.
class NativeMountHeldCallTest : public NativeMountFuseTest {
 protected:
  NativeMountHeldCallTest() : NativeMountFuseTest(KESSA_STUB_JOURNAL_HOST) {}
  void TearDown() override {
    ::unsetenv("STUB_HOST_MODE");
    NativeMountFuseTest::TearDown();
  }
};

// A helper killed while it tells the kernel of a change can leave a thread the kernel never lets
// end: the invalidation of a name waits for its folder, which a program's create holds while it
// waits for the killed helper. That thread keeps the drive's session lock and the mount's
// connection, so the program's call would never return and a release wait would time out. The
// app counts such a session as not running (the drive is interrupted), and the next start
// aborts the dead mount's connection: the create fails, the killed helper ends, a new one mounts.
TEST_F(NativeMountHeldCallTest, AHelperKilledBehindACallInTheMountIsInterruptedAndMountedAgain) {
  ::setenv("STUB_HOST_MODE", "hold-create", 1);
  auto mount = controller();
  startAndWait(*mount);
  if (mountUnsupported(*mount)) GTEST_SKIP() << "the helper did not mount: " << helperLog();
  ASSERT_EQ(mount->failure(), std::nullopt) << helperLog();
  const fs::path path = *mount->mountPath();
  const pid_t helper = sessionPid();
  ASSERT_TRUE(system_.nativeSessionIsRunning(resource()));
  // The name is known to the kernel and the helper, so the change invalidates it.
  { std::ofstream(resource() / "root" / "known.txt") << "known"; }
  struct stat known {};
  ASSERT_EQ(::stat((path / "known.txt").c_str(), &known), 0);
  const MountInfo dead = *system_.mountInfo(path.string());
  // Only the kernel's connection folder can end the held call: without it the test would hang.
  if (!fs::exists(fs::path(kessa::FuseConnection::kConnections) /
                  std::to_string(kessa::FuseConnection::deviceNumber(dead.major, dead.minor)))) {
    GTEST_SKIP() << "the kernel's FUSE connections are not mounted here";
  }

  auto create = std::async(std::launch::async, [&] {
    const int fd =
        ::open((path / "new.txt").c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    const int error = fd < 0 ? errno : 0;
    if (fd >= 0) ::close(fd);
    return error;
  });
  const bool held = kessa::testing::eventually(
      [&] { return kessa::testing::anyThreadWaitsIn(helper, "fuse_reverse_inval_entry"); }, 60);
  EXPECT_TRUE(held) << "the helper's invalidation never waited for the folder";
  ::kill(helper, SIGKILL);
  EXPECT_TRUE(kessa::testing::eventually([&] {
    return kessa::ProcessStatus::of("/proc", helper) != kessa::ProcessStatus::Life::running;
  }));
  if (held) {
    EXPECT_TRUE(system_.nativeSessionIsStranded(resource()));
    EXPECT_FALSE(system_.nativeSessionIsRunning(resource()));
    EXPECT_FALSE(system_.isMounted(path.string(), resource()));
    EXPECT_TRUE(mount->interrupted());
  }

  ::setenv("STUB_HOST_MODE", "serve", 1);
  auto next = controller();
  startAndWait(*next);
  EXPECT_EQ(next->failure(), std::nullopt) << helperLog();
  EXPECT_NE(sessionPid(), helper);
  const std::optional<MountInfo> again = system_.mountInfo(path.string());
  EXPECT_TRUE(again && again->source != dead.source);
  // Should the abort have failed, the dead connection (whose device no other mount can have
  // while the create holds it) goes now, so that nothing below waits for ever.
  if (create.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the program's create did not end";
    kessa::FuseConnection::abort(kessa::FuseConnection::kConnections, dead.major, dead.minor);
  }
  EXPECT_NE(create.get(), 0);
  EXPECT_TRUE(ended(helper));
  next->unmount()(std::stop_token());
  EXPECT_FALSE(system_.mountInfo(path.string()));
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
