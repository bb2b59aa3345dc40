// The mount controller end to end through the kernel SMB path, as the helper's own tests run it:
// the real mount helper (its test build, whose mount program, unmount program and mount table
// come from the environment: the fakes of tests/native-smb/mount and a table file), the real
// journal host and the service double over HTTP; the controller reads the same table file and
// unmounts with the same fake umount. Start, adoption, refusal of another connection and of a
// foreign or twin volume, the stale own mount, the mount point with local files, the unreachable
// service, and the eject that waits for the helper and host to let go.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "KessaCore/records/KessaFailure.h"
#include "KessaCore/saved/SavedChangesStore.h"
#include "VarnexKessa/mount/NativeMount.h"
#include "platform/Json.h"
#include "tests/VarnexKessa/support/ControllerHarness.h"
#include "tests/support/Eventually.h"
#include "tests/support/Failures.h"
#include "tests/support/Files.h"
#include "tests/support/ServiceHarness.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using kessa::KessaFailure;
using kessa::testing::eventually;
using kessa::testing::readFile;
using kessa::testing::writeFile;

// The kernel path's fakes and table, handed to the helper through the app's environment.
SystemPrograms fakePrograms(const fs::path& table, const fs::path& log) {
  const std::pair<const char*, std::string> environment[] = {
      {"KESSA_TEST_MOUNT_PROGRAM", KESSA_MOUNT_FAKES "/fake-mount-cifs.py"},
      {"KESSA_TEST_UNMOUNT_PROGRAM", KESSA_MOUNT_FAKES "/fake-umount.py"},
      {"KESSA_TEST_MOUNT_TABLE", table.string()},
      {"FAKE_MOUNT_TABLE", table.string()},
      {"FAKE_MOUNT_LOG", log.string()},
      {"KESSA_TEST_FILESYSTEMS", table.string() + "-filesystems"}};
  for (const auto& [name, value] : environment) ::setenv(name, value.c_str(), 1);
  writeFile(table, "");
  // The kernel's SMB client is posed as present: the helper takes the kernel path.
  writeFile(table.string() + "-filesystems", "nodev\tsysfs\nnodev\tcifs\n\text4\n");
  SystemPrograms programs;
  programs.umount = KESSA_MOUNT_FAKES "/fake-umount.py";
  return programs;
}

class NativeMountTest : public ::testing::Test, public testing::ControllerHarness {
 protected:
  NativeMountTest()
      : ControllerHarness(
            KESSA_NATIVE_MOUNT_TEST_PROGRAM, folder_.path() / "mountinfo",
            fakePrograms(folder_.path() / "mountinfo", folder_.path() / "mount.log")) {}
  void TearDown() override {
    // A helper still serving ends with its mount.
    writeFile(table_, "");
    if (const pid_t pid = sessionPid(); pid > 0) {
      EXPECT_TRUE(ended(pid)) << "helper " << pid;
    }
  }

  std::string failureOf(NativeMount& mount) { return refusalOf(mount); }

  // First: the fakes' folder outlives the harness.
  static inline kessa::testing::TemporaryDirectory folder_;
};

TEST_F(NativeMountTest, MountsAdoptsRefusesAnotherConnectionAndEjects) {
  auto mount = controller();
  mount->start();
  EXPECT_TRUE(mount->mounting());
  mount->start();  // ignored while mounting
  ASSERT_TRUE(executor_.runUntil([&] { return !mount->mounting(); }, 120));
  ASSERT_EQ(mount->failure(), std::nullopt) << helperLog();
  const std::string path = *mount->mountPath();
  EXPECT_EQ(path, (fs::canonical(mountRoot_) / ("Drive-" + drive_.substr(0, 8))).string());
  EXPECT_TRUE(system_.isMounted(path, resource()));

  expectMountConfiguration();
  EXPECT_NE(readFile(bookmarks_).find(SidebarEntries::fileUri(path) + " Work\n"),
            std::string::npos);

  // A new controller of the same connection adopts the mount: no new helper, no new file.
  const pid_t helper = sessionPid();
  auto again = expectAdopted();

  // A rename while mounted adopts under the new name and writes no new mount.json.
  MainTask renamed = again->reopen("Renamed");
  renamed.start(executor_, workers_);
  ASSERT_TRUE(executor_.runUntil([&] { return renamed.done(); }, 60));
  EXPECT_EQ(renamed.failure(), nullptr);
  EXPECT_EQ(kessa::json::parse(readFile(resource() / "mount.json"))["name"], "Work");
  EXPECT_EQ(kessa::json::parse(readFile(resource() / "network-policy.json")), "balanced");

  // Another token: refused, the mount untouched.
  auto other = controller("another-token");
  EXPECT_EQ(failureOf(*other), NativeMount::kPreviousConnection);
  EXPECT_TRUE(system_.isMounted(path, resource()));
  EXPECT_FALSE(mount->interrupted());

  // Eject: the helper ends by itself, both locks are free within the wait.
  mount->unmount()(std::stop_token());
  EXPECT_FALSE(system_.mountInfo(path));
  EXPECT_FALSE(system_.nativeSessionIsRunning(resource()));
  EXPECT_TRUE(eventually([&] { return ::kill(helper, 0) != 0; }, 60));
  EXPECT_EQ(readFile(bookmarks_).find(path), std::string::npos);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(NativeMountTest, AStaleOwnMountIsDetachedAndTheDriveMountsAgain) {
  auto mount = controller();
  startAndWait(*mount);
  ASSERT_EQ(mount->failure(), std::nullopt) << helperLog();
  const std::string path = *mount->mountPath();
  // The helper is killed: its mount and session record stay, its lock is free.
  const pid_t helper = sessionPid();
  const std::string table = readFile(table_);
  ::kill(helper, SIGKILL);
  ASSERT_TRUE(eventually([&] { return ::kill(helper, 0) != 0; }, 60));
  ASSERT_TRUE(eventually([&] { return !system_.nativeSessionIsRunning(resource()); }, 60));
  EXPECT_EQ(readFile(table_), table);
  EXPECT_TRUE(mount->interrupted());

  auto next = controller();
  startAndWait(*next);
  EXPECT_EQ(next->failure(), std::nullopt) << helperLog();
  EXPECT_TRUE(system_.isMounted(path, resource()));
  EXPECT_NE(sessionPid(), helper);
  next->unmount()(std::stop_token());
}

TEST_F(NativeMountTest, AForeignOrTwinVolumeAtTheMountPointIsRefused) {
  auto mount = controller();
  const std::string path =
      (fs::weakly_canonical(mountRoot_) / ("Drive-" + drive_.substr(0, 8))).string();
  fs::create_directories(mountRoot_);
  fs::permissions(mountRoot_, fs::perms::owner_all);
  std::string escaped = path;
  escaped.replace(escaped.find(' '), 1, "\\040");
  writeFile(table_, "800 1 0:80 / " + escaped + " rw - tmpfs tmpfs rw\n");
  EXPECT_EQ(failureOf(*mount), MountRelease::kForeignVolume);
  EXPECT_EQ(mount->mountPath(), path);
  EXPECT_FALSE(mount->mounting());
  writeFile(table_, "");

  // The first drive mounted; a second whose id shares its first 8 characters is refused.
  startAndWait(*mount);
  ASSERT_EQ(mount->failure(), std::nullopt) << helperLog();
  const std::string twin = drive_.substr(0, 8) + std::string(24, 'f');
  NativeMount second(context_, request(twin, harness_.service().token()));
  EXPECT_EQ(failureOf(second), MountRelease::kForeignVolume);
  EXPECT_TRUE(system_.isMounted(path, resource()));
  mount->unmount()(std::stop_token());
}

TEST_F(NativeMountTest, TaskFailuresLeaveTheirTextAndWhatTheStepsBeforeMade) {
  // A mount point holding only a hidden file: refused after mount.json was written.
  auto mount = controller();
  const fs::path path = mountRoot_ / ("Drive-" + drive_.substr(0, 8));
  fs::create_directories(path);
  fs::permissions(mountRoot_, fs::perms::owner_all);
  writeFile(path / ".hidden", "");
  startAndWait(*mount);
  EXPECT_EQ(mount->failure(), NativeMount::kLocalFiles);
  EXPECT_TRUE(fs::exists(resource() / "mount.json"));
  // The drive's journal came first: its folder reads as one with nothing waiting, not as saved
  // changes gone missing, which would refuse every later connection.
  const std::vector<kessa::SavedDriveChanges> saved =
      kessa::SavedChangesStore(support_ / "Mounts").inspect(*harness_.client());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].issue, std::nullopt);
  ASSERT_TRUE(saved[0].inspection);
  EXPECT_EQ(saved[0].inspection->pending, 0);
  EXPECT_FALSE(fs::exists(resource() / "write-journal.new"));
  fs::remove(path / ".hidden");

  // A first mount while the service cannot be reached: the network's failure.
  MountRequest unreachable = request(drive_, harness_.service().token());
  unreachable.endpoint = "http://127.0.0.1:1/";
  NativeMount offline(context_, unreachable);
  startAndWait(offline);
  ASSERT_TRUE(offline.failure());
  EXPECT_FALSE(offline.failure()->empty());
  EXPECT_FALSE(system_.mountInfo(path.string()));

  // An invalid drive id: nothing is made.
  NativeMount invalid(context_, request("not-a-drive", "t"));
  EXPECT_EQ(failureOf(invalid), NativeMount::kInvalidDrive);
  EXPECT_FALSE(fs::exists(support_ / "Mounts" / "not-a-drive"));

  // An empty mount point left wider than private (as an app killed between making it and
  // narrowing it left one) is narrowed, and the drive mounts.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  startAndWait(*mount);
  EXPECT_EQ(mount->failure(), std::nullopt) << helperLog();
  EXPECT_TRUE(system_.isMounted(path.string(), resource()));
  EXPECT_EQ(kessa::testing::modeOf(path), 0700);
}

}  // namespace
}  // namespace varnex
