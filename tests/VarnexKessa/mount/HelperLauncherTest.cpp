// The helper launch against a fake helper script in a helper folder: the credential it records,
// its arguments, session and log; the table of ready lines that must fail at once with the
// helper sent SIGTERM; a silent helper ended at the deadline of an injected clock; and a helper
// that outlives the launch leaving no zombie when it ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>

#include "VarnexKessa/mount/HelperLauncher.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using kessa::testing::eventually;
using kessa::testing::readFile;
using kessa::testing::writeFile;

// Records its input, arguments, pid and session; writes `reply` as it stands; closes its output
// when asked; marks a SIGTERM; ends when `release` appears.
constexpr const char* kFakeHelper = R"(#!/bin/bash
here=$(dirname "$0")
trap 'touch "$here/terminated"; exit 143' TERM
echo $$ > "$here/pid"
cut -d' ' -f6 /proc/$$/stat > "$here/session"
printf '%s\n' "$@" > "$here/arguments"
echo "helper log line" >&2
cat > "$here/credential"
cat "$here/reply"
[ -e "$here/close-output" ] && exec 1>&-
touch "$here/replied"
while [ ! -e "$here/release" ]; do sleep 0.02; done
)";

class HelperLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(resource_);
    fs::permissions(resource_, fs::perms::owner_all);
    fs::create_directories(helpers_);
    writeFile(helpers_ / "VarnexNativeMount", kFakeHelper, 0755);
  }
  void TearDown() override {
    // A helper left waiting ends now.
    writeFile(helpers_ / "release", "");
  }

  ProgramResult launch(const std::string& reply, double readySeconds = 120) {
    writeFile(helpers_ / "reply", reply);
    return HelperLauncher({readySeconds, 0.2}).launchNative(helpers_, resource_, drive_, target_);
  }
  pid_t helperPid() { return std::stoi(readFile(helpers_ / "pid")); }

  kessa::testing::TemporaryDirectory folder_;
  const fs::path helpers_ = folder_ / "Helpers";
  const fs::path resource_ = folder_ / "Mounts" / "d1";
  const std::string drive_ = "0123456789abcdef0123456789abcdef";
  const fs::path target_ = folder_ / "Varnex Kessa" / "Drive-01234567";
};

TEST_F(HelperLauncherTest, AGoodReadyLineLeavesTheHelperRunningWithItsCredentialHandedOver) {
  writeFile(resource_ / "native-helper.log", "an older launch's words\n", 0644);
  EXPECT_EQ(launch("{\"journal_pid\":4711,\"port\":49152}\n"), (ProgramResult{0, ""}));
  const std::string credential = readFile(helpers_ / "credential");
  EXPECT_TRUE(std::regex_match(credential, std::regex("^[0-9a-f]{64}\n$"))) << credential;
  EXPECT_EQ(credential.size(), 65u);
  EXPECT_EQ(readFile(helpers_ / "arguments"), (helpers_ / "VarnexJournalHost").string() + "\n" +
                                                  resource_.string() + "\n" + drive_ + "\n" +
                                                  target_.string() + "\n");
  const pid_t pid = helperPid();
  // Its own session, and the credential in neither its command line nor its environment.
  EXPECT_EQ(std::stoi(readFile(helpers_ / "session")), pid);
  const std::string secret = credential.substr(0, 64);
  for (const char* file : {"cmdline", "environ"}) {
    EXPECT_EQ(readFile("/proc/" + std::to_string(pid) + "/" + file).find(secret),
              std::string::npos);
  }
  // The log holds this launch's words only, and is private.
  EXPECT_EQ(readFile(resource_ / "native-helper.log"), "helper log line\n");
  EXPECT_EQ(kessa::testing::modeOf(resource_ / "native-helper.log"), 0600);
  EXPECT_TRUE(::kill(pid, 0) == 0);
  EXPECT_FALSE(fs::exists(helpers_ / "terminated"));

  // Once it ends, nothing of it lingers: the background reaper took it.
  writeFile(helpers_ / "release", "");
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }))
      << "the helper stayed, as a zombie or running";
}

TEST_F(HelperLauncherTest, ABadReadyLineFailsAtOnceAndTerminatesTheHelper) {
  struct Case {
    const char* name;
    std::string reply;
    bool closeOutput;
  };
  const Case cases[] = {
      {"port 0", "{\"journal_pid\":4711,\"port\":0}\n", false},
      {"port 65536", "{\"journal_pid\":4711,\"port\":65536}\n", false},
      {"pid 0", "{\"journal_pid\":0,\"port\":49152}\n", false},
      {"not JSON", "ready on 49152\n", false},
      {"a port that is text", "{\"journal_pid\":4711,\"port\":\"49152\"}\n", false},
      {"no newline before the end", "{\"journal_pid\":4711,\"port\":49152}", true},
      {"4,096 bytes without a newline", std::string(4096, 'x'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(helpers_ / "terminated");
    fs::remove(helpers_ / "close-output");
    if (c.closeOutput) writeFile(helpers_ / "close-output", "");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(launch(c.reply),
              (ProgramResult{-1,
                             "Could not connect this drive. Try again. Your saved changes are "
                             "kept on this device."}));
    // Long before the two minutes of the ready wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(100));
    EXPECT_TRUE(eventually([&] { return fs::exists(helpers_ / "terminated"); }))
        << "no SIGTERM reached the helper";
  }
}

TEST_F(HelperLauncherTest, ASilentHelperFailsAtTheDeadlineNotBefore) {
  // On a clock that moves only when told, so the helper has surely begun (and set its SIGTERM
  // mark) before its time is up, however slowly a loaded machine starts it.
  kessa::testing::ManualClock clock;
  writeFile(helpers_ / "reply", "");
  const HelperLauncher launcher({1.0, 0.2}, clock);
  auto launching = std::async(std::launch::async, [&] {
    return launcher.launchNative(helpers_, resource_, drive_, target_);
  });
  EXPECT_TRUE(eventually([&] { return fs::exists(helpers_ / "replied"); }))
      << "the helper never began";
  clock.advance(0.9);
  // Two of the launcher's polls short of the deadline: still waiting.
  EXPECT_EQ(launching.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
  // The deadline runs from the credential's hand-over, which may have come a moment after the
  // helper began: the clock moves on until the launch ends.
  EXPECT_TRUE(eventually([&] {
    clock.advance(0.2);
    return launching.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready;
  }));
  clock.advance(1000);  // a launch that failed the check above still ends
  EXPECT_EQ(launching.get().status, -1);
  EXPECT_TRUE(eventually([&] { return fs::exists(helpers_ / "terminated"); }));
}

TEST_F(HelperLauncherTest, LaunchFailuresGiveTheirOwnMessages) {
  // A log that is a link is never opened.
  fs::create_symlink(folder_ / "elsewhere.log", resource_ / "native-helper.log");
  EXPECT_EQ(launch("{\"journal_pid\":1,\"port\":1}\n"),
            (ProgramResult{-1, "Cannot open the private drive log."}));
  EXPECT_FALSE(fs::exists(folder_ / "elsewhere.log"));
  fs::remove(resource_ / "native-helper.log");
  // A helper that cannot be started.
  fs::permissions(helpers_ / "VarnexNativeMount", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(launch("{\"journal_pid\":1,\"port\":1}\n"),
            (ProgramResult{-1,
                           "Could not start the drive connection. Reinstall Varnex Kessa if "
                           "this continues. Your saved changes are kept."}));
}

}  // namespace
}  // namespace varnex
