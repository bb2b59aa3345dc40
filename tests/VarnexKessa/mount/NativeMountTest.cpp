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

#include "KessaCore/client/records/KessaFailure.h"
#include "VarnexKessa/mount/NativeMount.h"
#include "platform/Json.h"
#include "tests/VarnexKessa/support/ManualExecutor.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"
#include "tests/support/ServiceHarness.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using kessa::KessaFailure;
using kessa::testing::eventually;
using kessa::testing::readFile;
using kessa::testing::writeFile;

class NativeMountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const fs::path& folder : {helpers_, runtime_}) {
      fs::create_directories(folder);
      fs::permissions(folder, fs::perms::owner_all);
    }
    fs::create_symlink(KESSA_NATIVE_MOUNT_TEST_PROGRAM, helpers_ / "VarnexNativeMount");
    fs::create_symlink(KESSA_JOURNAL_HOST, helpers_ / "VarnexJournalHost");
    writeFile(table_, "");
    // The helper inherits the app's environment: its fakes and table are set here.
    const std::pair<const char*, std::string> environment[] = {
        {"KESSA_TEST_MOUNT_PROGRAM", KESSA_MOUNT_FAKES "/fake-mount-cifs.py"},
        {"KESSA_TEST_UNMOUNT_PROGRAM", KESSA_MOUNT_FAKES "/fake-umount.py"},
        {"KESSA_TEST_MOUNT_TABLE", table_.string()},
        {"FAKE_MOUNT_TABLE", table_.string()},
        {"FAKE_MOUNT_LOG", (harness_.folder() / "mount.log").string()},
        {"XDG_RUNTIME_DIR", runtime_.string()}};
    for (const auto& [name, value] : environment) ::setenv(name, value.c_str(), 1);
    programs_.umount = KESSA_MOUNT_FAKES "/fake-umount.py";
  }
  void TearDown() override {
    // A helper still serving ends with its mount.
    writeFile(table_, "");
    for (const pid_t pid : helpers()) {
      EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }, 60)) << "helper " << pid;
    }
  }

  MountRequest request(const std::string& drive, const std::string& token) {
    return {harness_.service().url(),
            token,
            std::nullopt,
            drive,
            "Work",
            support_,
            helpers_,
            mountRoot_,
            kessa::NetworkPolicy::balanced};
  }
  std::unique_ptr<NativeMount> controller(const std::string& token = "") {
    return std::make_unique<NativeMount>(
        context_, request(drive_, token.empty() ? harness_.service().token() : token));
  }
  // Starts `mount` and runs the loop until its task ended.
  void startAndWait(NativeMount& mount) {
    mount.start();
    ASSERT_TRUE(executor_.runUntil([&] { return !mount.mounting(); }, 120));
  }
  fs::path resource() const { return support_ / "Mounts" / drive_; }
  pid_t sessionPid() const {
    return kessa::json::parse(readFile(resource() / "native-session.json"))["pid"].get<pid_t>();
  }
  std::vector<pid_t> helpers() const {
    std::vector<pid_t> pids;
    std::error_code missing;
    if (fs::exists(resource() / "native-session.json", missing)) pids.push_back(sessionPid());
    return pids;
  }
  std::string failureOf(NativeMount& mount) {
    try {
      mount.start();
    } catch (const KessaFailure& failure) {
      return failure.message();
    }
    return "";
  }

  kessa::testing::ServiceHarness harness_;
  const std::string drive_ = harness_.service().model().addDrive("Work");
  const fs::path helpers_ = harness_.folder() / "Helpers";
  const fs::path runtime_ = harness_.folder() / "runtime";
  const fs::path support_ = harness_.folder() / "home" / ".local" / "share" / "Varnex Kessa";
  const fs::path mountRoot_ = harness_.folder() / "home" / "Varnex Kessa";
  const fs::path table_ = harness_.folder() / "mountinfo";
  const fs::path bookmarks_ = harness_.folder() / "home" / ".config" / "gtk-3.0" / "bookmarks";

  kessa::testing::ManualClock clock_;
  RunLoopExecutor executor_;
  kessa::TaskGroup workers_;
  const MountSystem system_{table_};
  const SidebarEntries sidebar_{bookmarks_, harness_.folder() / "none.xbel", support_};
  SystemPrograms programs_;
  const ProgramRunner runner_;
  const HelperLauncher launcher_;
  const MountRelease release_{system_, sidebar_, programs_, runner_};
  const MountContext context_{executor_, workers_, system_,   sidebar_,
                              programs_, runner_,  launcher_, release_};
};

TEST_F(NativeMountTest, MountsAdoptsRefusesAnotherConnectionAndEjects) {
  auto mount = controller();
  mount->start();
  EXPECT_TRUE(mount->mounting());
  mount->start();  // ignored while mounting
  ASSERT_TRUE(executor_.runUntil([&] { return !mount->mounting(); }, 120));
  ASSERT_EQ(mount->failure(), std::nullopt) << readFile(resource() / "native-helper.log");
  const std::string path = *mount->mountPath();
  EXPECT_EQ(path, (fs::canonical(mountRoot_) / ("Drive-" + drive_.substr(0, 8))).string());
  EXPECT_TRUE(system_.isMounted(path, resource()));

  const std::string configuration = readFile(resource() / "mount.json");
  EXPECT_EQ(kessa::json::write(kessa::json::parse(configuration)), configuration);  // compact
  EXPECT_EQ(kessa::json::parse(configuration)["durableWrites"], true);
  EXPECT_EQ(kessa::testing::modeOf(resource() / "mount.json"), 0600);
  EXPECT_NE(readFile(bookmarks_).find(SidebarEntries::fileUri(path) + " Work\n"),
            std::string::npos);

  // A new controller of the same connection adopts the mount: no new helper, no new file.
  const pid_t helper = sessionPid();
  struct stat before {};
  ASSERT_EQ(::stat((resource() / "mount.json").c_str(), &before), 0);
  auto again = controller();
  again->start();
  EXPECT_FALSE(again->mounting());
  EXPECT_EQ(sessionPid(), helper);
  struct stat after {};
  ASSERT_EQ(::stat((resource() / "mount.json").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);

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
  ASSERT_EQ(mount->failure(), std::nullopt) << readFile(resource() / "native-helper.log");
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
  EXPECT_EQ(next->failure(), std::nullopt) << readFile(resource() / "native-helper.log");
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
  ASSERT_EQ(mount->failure(), std::nullopt) << readFile(resource() / "native-helper.log");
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
}

}  // namespace
}  // namespace varnex
