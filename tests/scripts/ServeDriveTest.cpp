// scripts/serve-drive as a user runs it (over this build's programs, KESSA_BUILD): Ctrl-C stops
// it, and the stop runs to its end whatever signals come meanwhile: no program of it is left
// running, no mount, and neither its temporary folder (the share's credential, the service's
// token) nor the mount folder it made.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "platform/Json.h"
#include "tests/support/Files.h"
#include "tests/support/PipedProgram.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

// Whether a file system is mounted at `folder`: it lies on another device than its parent.
bool mountedAt(const fs::path& folder) {
  struct stat own {};
  struct stat parent {};
  return ::stat(folder.c_str(), &own) == 0 && ::stat(folder.parent_path().c_str(), &parent) == 0 &&
         own.st_dev != parent.st_dev;
}

// The processes whose command line holds `text`.
std::vector<std::string> processesNaming(const std::string& text) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(entry.path() / "cmdline");
    std::string line((std::istreambuf_iterator<char>(file)), {});
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.find(text) != std::string::npos) found.push_back(name + ": " + line);
  }
  return found;
}

TEST(ServeDriveTest, ASecondCtrlCDuringTheStopNeverEndsItHalfWay) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0 || ::access("/bin/fusermount3", X_OK) != 0) {
    GTEST_SKIP() << "no FUSE here";
  }
  testing::TemporaryDirectory home;
  const fs::path target = home / "Drive";
  testing::PipedProgram script(
      {"/bin/bash", KESSA_SOURCE_DIR "/scripts/serve-drive", target.string()},
      {.environment = {{"KESSA_BUILD", KESSA_BUILD_DIR}, {"HOME", home.path().string()}}});
  std::string output;
  fs::path work;
  for (;;) {
    const std::optional<std::string> line = script.readLine(120);
    ASSERT_TRUE(line) << "the drive was never served:\n" << output;
    output += *line + "\n";
    std::smatch found;
    if (std::regex_search(*line, found, std::regex(" -A (/tmp/varnex-serve\\.[^/]+)/"))) {
      work = found[1].str();
    }
    if (line->starts_with("Press Ctrl-C")) break;
  }
  ASSERT_FALSE(work.empty()) << output;
  ASSERT_TRUE(mountedAt(target)) << output;
  fs::path drive;
  for (const auto& entry : fs::directory_iterator(work / "Mounts")) drive = entry.path();
  const Json session = json::parse(testing::readFile(drive / "native-session.json"));
  const std::string token =
      json::parse(testing::readFile(drive / "mount.json")).at("token").get<std::string>();
  const auto helper = session.at("pid").get<pid_t>();

  // The helper held at its stop's first step, so that the signals below come during the stop.
  ASSERT_EQ(::kill(helper, SIGSTOP), 0);
  script.kill(SIGINT);
  const std::optional<std::string> stopping = script.readLine(60);
  ASSERT_TRUE(stopping) << output;
  EXPECT_EQ(*stopping, "Unmounting and stopping...");
  for (const int signal : {SIGINT, SIGINT, SIGTERM, SIGHUP}) script.kill(signal);
  ASSERT_EQ(::kill(helper, SIGCONT), 0);

  EXPECT_EQ(script.wait(120), 0) << script.errors();
  EXPECT_FALSE(mountedAt(target));
  EXPECT_FALSE(fs::exists(target)) << "the mount folder the script made is left";
  EXPECT_FALSE(fs::exists(work)) << "the credential and the token are left";
  EXPECT_EQ(processesNaming(work.string()), std::vector<std::string>{});
  EXPECT_EQ(processesNaming(token), std::vector<std::string>{}) << "the service double is left";
}

}  // namespace
}  // namespace kessa
