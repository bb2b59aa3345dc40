// The launcher in the real program (its test build, whose driver reports the launcher's state) on
// an X server of the test's own, keys typed with xdotool as a user types them: Super+Shift+Space
// shows the search panel with the keyboard, a query finds a file of the home folder beside the
// notice of a launcher without a connection, a file made meanwhile joins the rows without a
// keystroke, Escape and the hot key hide the panel, and the workspace window's menu is there: its
// Ctrl+K shows the panel again, its Ctrl+Q ends the app with status 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "platform/Json.h"
#include "tests/support/Eventually.h"
#include "tests/support/PipedProgram.h"
#include "tests/support/PrivateKeyring.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/Xvfb.h"

namespace varnex::testing {
namespace {

namespace fs = std::filesystem;
using kessa::testing::PipedProgram;

class LauncherInTheProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no xdotool";
    ASSERT_FALSE(server_.display().empty()) << "Xvfb did not start";
    // A keyring to read the saved connection from, so that no start-up error waits in an alert;
    // its bus starts nothing by activation, so there is no desktop search index: the walk answers.
    keyring_.emplace(home_, kessa::testing::PrivateKeyring::Kind::unlocked);
    std::map<std::string, std::optional<std::string>> environment;
    for (const std::string& entry : keyring_->environment()) {
      const std::size_t equals = entry.find('=');
      environment[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    // No system application folders: the walk stays in the test's home.
    fs::create_directories(folder_.path() / "share");
    environment["XDG_DATA_DIRS"] = (folder_.path() / "share").string();
    environment["DISPLAY"] = server_.display();
    environment["QT_QPA_PLATFORM"] = "xcb";
    // Nothing listens there: the app has no connection.
    environment["KESSA_ENDPOINT"] = "http://127.0.0.1:9";
    for (const char* unset :
         {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "KESSA_TOKEN_FILE"})
      environment[unset] = std::nullopt;
    touch(home_ / "Documents" / "plan-notes.txt");
    app_.emplace(std::vector<std::string>{KESSA_APP_TEST_PROGRAM},
                 PipedProgram::Options{.environment = environment});
  }
  void TearDown() override {
    app_.reset();
    keyring_.reset();
  }

  static void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
  }
  void xdotool(const std::string& arguments) const {
    const std::string line = "DISPLAY=" + server_.display() + " xdotool " + arguments;
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
  }
  std::optional<std::string> readLine() {
    std::string line;
    for (;;) {
      const std::optional<kessa::Bytes> byte = app_->read(1, 60);
      if (!byte) return std::nullopt;
      if ((*byte)[0] == '\n') return line;
      line.push_back(static_cast<char>((*byte)[0]));
    }
  }
  std::string command(const std::string& name) {
    EXPECT_TRUE(app_->write(kessa::bytesOf(name + "\n")));
    return readLine().value_or("");
  }
  kessa::Json ask(const std::string& name) {
    const std::string line = command(name);
    return line.starts_with("{") ? kessa::json::parse(line) : kessa::Json::object();
  }
  // Asks for the launcher's state until `holds` is true of it (a failure after 60 s); the last
  // state seen.
  kessa::Json waitFor(const std::function<bool(const kessa::Json&)>& holds) {
    kessa::Json last;
    EXPECT_TRUE(kessa::testing::eventually(
        [&] {
          last = ask("launcher");
          return holds(last);
        },
        60))
        << last.dump();
    return last;
  }
  // The X window of the workspace, for keys typed into it.
  std::string workspaceWindow() const {
    const std::string line =
        "DISPLAY=" + server_.display() + " xdotool search --name '^Varnex Kessa$'";
    std::string found;
    if (FILE* output = ::popen(line.c_str(), "r")) {
      char buffer[64];
      if (std::fgets(buffer, sizeof buffer, output)) found = buffer;
      ::pclose(output);
    }
    while (!found.empty() && (found.back() == '\n' || found.back() == ' ')) found.pop_back();
    return found;
  }
  static bool hasRow(const kessa::Json& state, const std::string& title) {
    const kessa::Json rows = state.value("rows", kessa::Json::array());
    return std::find(rows.begin(), rows.end(), title) != rows.end();
  }

  kessa::testing::Xvfb server_{"1280x800x24"};
  kessa::testing::TemporaryDirectory folder_;
  const fs::path home_ = folder_.path() / "home";
  std::optional<kessa::testing::PrivateKeyring> keyring_;
  std::optional<PipedProgram> app_;
};

TEST_F(LauncherInTheProgramTest, TheHotKeyPanelFindsHomeFilesLiveAndTheMenuReachesIt) {
  kessa::Json state;
  EXPECT_TRUE(kessa::testing::eventually(
      [&] {
        state = ask("state");
        return state.value("ready", false);
      },
      60));
  EXPECT_EQ(state.value("error", "?"), "") << state.dump();
  kessa::Json now = ask("launcher");
  ASSERT_FALSE(now.empty()) << "the program has no launcher";
  EXPECT_FALSE(now.value("shortcutUnavailable", true)) << now.dump();
  EXPECT_FALSE(now.value("shown", true));
  EXPECT_EQ(now["menus"], (kessa::Json{"Varnex Kessa", "Edit"})) << now.dump();

  xdotool("key super+shift+space");
  now = waitFor([](const kessa::Json& s) { return s.value("active", false); });
  ASSERT_TRUE(now.value("shown", false)) << now.dump();
  EXPECT_EQ(now.value("surface", ""), "search");

  xdotool("type plan");
  now = waitFor([](const kessa::Json& s) { return hasRow(s, "plan-notes.txt"); });
  ASSERT_TRUE(hasRow(now, "plan-notes.txt")) << now.dump();
  EXPECT_EQ(now.value("query", ""), "plan");
  EXPECT_EQ(now.value("notice", ""), "Connect a drive to include cloud files.");

  // No keystroke: the walk's change notice brings the new file in.
  touch(home_ / "Documents" / "plan-later.txt");
  now = waitFor([](const kessa::Json& s) { return hasRow(s, "plan-later.txt"); });
  EXPECT_TRUE(hasRow(now, "plan-later.txt")) << now.dump();
  EXPECT_TRUE(hasRow(now, "plan-notes.txt")) << now.dump();
  EXPECT_EQ(now.value("query", ""), "plan");

  xdotool("key Escape");
  now = waitFor([](const kessa::Json& s) { return !s.value("shown", true); });
  EXPECT_FALSE(now.value("shown", true)) << now.dump();
  EXPECT_EQ(now.value("surface", ""), "workspace");

  // Ctrl+K ("Search Kessa") typed in the workspace window: an empty search, shown; the hot key
  // hides it. Ctrl+Q ("Quit Varnex Kessa") there ends the app.
  const std::string workspace = workspaceWindow();
  ASSERT_FALSE(workspace.empty());
  xdotool("windowfocus --sync " + workspace);
  xdotool("key ctrl+k");
  now = waitFor([](const kessa::Json& s) { return s.value("active", false); });
  EXPECT_EQ(now.value("query", "?"), "") << now.dump();
  xdotool("key super+shift+space");
  now = waitFor([](const kessa::Json& s) { return !s.value("shown", true); });
  EXPECT_EQ(now.value("surface", ""), "workspace") << now.dump();

  xdotool("windowfocus --sync " + workspace);
  xdotool("key ctrl+q");
  EXPECT_EQ(app_->wait(60), 0);
}

}  // namespace
}  // namespace varnex::testing
