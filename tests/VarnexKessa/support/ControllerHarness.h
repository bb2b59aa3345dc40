// What the mount controller's end-to-end tests share: the service double with a drive, a home
// with the app's folders, a helper folder linking the helper program and the journal host given
// (the real one unless told another), and the controller's context over a real run loop and task
// group, reading the mount table file given and running the system programs given. One thread sets
// it up and runs the loop.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "KessaCore/records/KessaFailure.h"
#include "VarnexKessa/app/RunLoopExecutor.h"
#include "VarnexKessa/mount/NativeMount.h"
#include "platform/Json.h"
#include "tests/support/Eventually.h"
#include "tests/support/Failures.h"
#include "tests/support/Files.h"
#include "tests/support/ServiceHarness.h"

namespace varnex::testing {

class ControllerHarness {
 public:
  ControllerHarness(const std::string& helperProgram, std::filesystem::path table,
                    SystemPrograms programs, const std::string& journalHost = KESSA_JOURNAL_HOST)
      : table_(std::move(table)), programs_(std::move(programs)) {
    for (const std::filesystem::path& folder : {helpers_, runtime_}) {
      std::filesystem::create_directories(folder);
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    }
    std::filesystem::create_symlink(helperProgram, helpers_ / "VarnexNativeMount");
    std::filesystem::create_symlink(journalHost, helpers_ / "VarnexJournalHost");
    // The host's control socket goes to the test's own runtime folder.
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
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
  // A controller of the test drive; with the service's token unless told another.
  std::unique_ptr<NativeMount> controller(const std::string& token = "") {
    return std::make_unique<NativeMount>(
        context_, request(drive_, token.empty() ? harness_.service().token() : token));
  }
  // Starts `mount` and runs the loop until its task ended.
  void startAndWait(NativeMount& mount) {
    mount.start();
    ASSERT_TRUE(executor_.runUntil([&] { return !mount.mounting(); }, 120));
  }
  // The message start() throws; "" when it throws none.
  static std::string refusalOf(NativeMount& mount) {
    try {
      mount.start();
    } catch (const kessa::KessaFailure& failure) {
      return failure.message();
    }
    return "";
  }
  std::filesystem::path resource() const { return support_ / "Mounts" / drive_; }
  std::string helperLog() const {
    return kessa::testing::readFile(resource() / "native-helper.log");
  }
  // The pid of the helper session's record; -1 without one.
  pid_t sessionPid() const {
    std::error_code missing;
    if (!std::filesystem::exists(resource() / "native-session.json", missing)) return -1;
    return kessa::json::parse(kessa::testing::readFile(resource() / "native-session.json"))["pid"]
        .get<pid_t>();
  }
  // The drive's mount.json as the controller must leave it: compact, durable writes, 0600.
  void expectMountConfiguration() const {
    const std::string configuration = kessa::testing::readFile(resource() / "mount.json");
    EXPECT_EQ(kessa::json::write(kessa::json::parse(configuration)), configuration);  // compact
    EXPECT_EQ(kessa::json::parse(configuration)["durableWrites"], true);
    EXPECT_EQ(kessa::testing::modeOf(resource() / "mount.json"), 0600);
  }
  // A new controller of the same connection, started over the running mount: it must adopt it
  // with no new helper and no new mount.json.
  std::unique_ptr<NativeMount> expectAdopted() {
    const pid_t helper = sessionPid();
    struct stat before {};
    EXPECT_EQ(::stat((resource() / "mount.json").c_str(), &before), 0);
    auto again = controller();
    again->start();
    EXPECT_FALSE(again->mounting());
    EXPECT_EQ(sessionPid(), helper);
    struct stat after {};
    EXPECT_EQ(::stat((resource() / "mount.json").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    return again;
  }
  static bool ended(pid_t pid) {
    return kessa::testing::eventually([&] { return ::kill(pid, 0) != 0; }, 60);
  }

  kessa::testing::ServiceHarness harness_;
  const std::string drive_ = harness_.service().model().addDrive("Work");
  const std::filesystem::path helpers_ = harness_.folder() / "Helpers";
  const std::filesystem::path runtime_ = harness_.folder() / "runtime";
  const std::filesystem::path home_ = harness_.folder() / "home";
  const std::filesystem::path support_ = home_ / ".local" / "share" / "Varnex Kessa";
  const std::filesystem::path mountRoot_ = home_ / "Varnex Kessa";
  const std::filesystem::path bookmarks_ = home_ / ".config" / "gtk-3.0" / "bookmarks";
  const std::filesystem::path table_;

  RunLoopExecutor executor_;
  kessa::TaskGroup workers_;
  const MountSystem system_{table_};
  const SidebarEntries sidebar_{bookmarks_, home_ / ".local" / "share" / "user-places.xbel",
                                support_};
  SystemPrograms programs_;
  const ProgramRunner runner_;
  const HelperLauncher launcher_;
  const MountRelease release_{system_, sidebar_, programs_, runner_};
  const MountContext context_{executor_, workers_, system_,   sidebar_,
                              programs_, runner_,  launcher_, release_};
};

}  // namespace varnex::testing
