// The real varnex-kessa program, as a user's desktop starts it: its folders (XDG_CONFIG_HOME,
// XDG_DATA_HOME, XDG_RUNTIME_DIR, HOME) in a temporary folder, offscreen. The check mode answers
// without a display in one line; a later start hands its URL to the running app and exits 0;
// SIGTERM ends the app through its quit, with status 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex::testing {
namespace {

namespace fs = std::filesystem;
using kessa::testing::ChildProcess;

class VarnexKessaProgramTest : public ::testing::Test {
 protected:
  VarnexKessaProgramTest() {
    for (const char* name : {"home", "config", "data", "runtime"}) {
      fs::create_directories(folder_ / name);
      fs::permissions(folder_ / name, fs::perms::owner_all);
    }
    environment_ = {{"HOME", (folder_ / "home").string()},
                    {"XDG_CONFIG_HOME", (folder_ / "config").string()},
                    {"XDG_DATA_HOME", (folder_ / "data").string()},
                    {"XDG_RUNTIME_DIR", (folder_ / "runtime").string()},
                    {"QT_QPA_PLATFORM", "offscreen"},
                    {"PATH", "/usr/bin:/bin"},
                    // Nothing listens there: start-up connects to nothing.
                    {"KESSA_ENDPOINT", "http://127.0.0.1:9"}};
  }

  // `program` with `arguments` in the test's environment, and nothing else of this process's.
  std::vector<std::string> command(const std::string& program,
                                   const std::vector<std::string>& arguments) const {
    std::vector<std::string> line = {"env", "-i"};
    for (const auto& [name, value] : environment_) line.push_back(name + "=" + value);
    line.push_back(program);
    line.insert(line.end(), arguments.begin(), arguments.end());
    return line;
  }

  std::unique_ptr<ChildProcess> startApp() {
    const std::vector<std::string> line = command(KESSA_APP_PROGRAM, {});
    return std::make_unique<ChildProcess>([line] {
      std::vector<char*> argv;
      for (const std::string& part : line) argv.push_back(const_cast<char*>(part.c_str()));
      argv.push_back(nullptr);
      ::execv("/usr/bin/env", argv.data());
      return 127;
    });
  }
  fs::path socket() const { return folder_ / "runtime" / "varnex-kessa" / "instance.socket"; }

  kessa::testing::TemporaryDirectory folder_;
  std::map<std::string, std::string> environment_;
};

TEST_F(VarnexKessaProgramTest, TheCheckModeAnswersInOneLineWithoutADisplay) {
  // The same program in a folder without the helper beside it.
  const fs::path alone = folder_ / "alone";
  fs::create_directories(alone);
  std::error_code unlinkable;
  fs::create_hard_link(KESSA_APP_PROGRAM, alone / "varnex-kessa", unlinkable);
  if (unlinkable) fs::copy_file(KESSA_APP_PROGRAM, alone / "varnex-kessa");
  environment_.erase("QT_QPA_PLATFORM");  // no display either: DISPLAY and WAYLAND_DISPLAY unset
  struct Case {
    std::string program;
    std::vector<std::string> arguments;
    int status;
    std::string line;
  };
  const Case cases[] = {
      {KESSA_APP_PROGRAM,
       {"--check-drive-support"},
       0,
       "Ready to connect your drives to the file manager.\n"},
      {KESSA_APP_PROGRAM,
       {"varnex-kessa://open", "--check-fskit"},
       0,
       "Ready to connect your drives to the file manager.\n"},
      {(alone / "varnex-kessa").string(),
       {"--check-drive-support"},
       1,
       "The drive helper is missing from Varnex Kessa\u2019s folder. Install Varnex Kessa again "
       "and reopen it.\n"},
  };
  for (const Case& check : cases) {
    const kessa::testing::ProgramResult result =
        kessa::testing::runProgram(command(check.program, check.arguments));
    EXPECT_EQ(result.status, check.status) << check.program;
    EXPECT_EQ(result.output, check.line);
  }
  // No window system was asked for, and no instance claimed.
  EXPECT_FALSE(fs::exists(folder_ / "runtime" / "varnex-kessa"));
}

TEST_F(VarnexKessaProgramTest, ALaterStartForwardsAndSigtermQuitsThroughThePreparation) {
  auto app = startApp();
  ASSERT_TRUE(kessa::testing::eventually([&] { return fs::exists(socket()); }, 120));
  const kessa::testing::ProgramResult later =
      kessa::testing::runProgram(command(KESSA_APP_PROGRAM, {"varnex-kessa://open"}), 120);
  EXPECT_EQ(later.status, 0) << later.output;
  const kessa::testing::ProgramResult reopen =
      kessa::testing::runProgram(command(KESSA_APP_PROGRAM, {}), 120);
  EXPECT_EQ(reopen.status, 0) << reopen.output;

  app->kill(SIGTERM);
  // An ordinary exit, not the signal's: the quit went through the app's own road.
  EXPECT_EQ(app->wait(120), 0);
  EXPECT_FALSE(fs::exists(socket()));
}

}  // namespace
}  // namespace varnex::testing
