// Signing in as a user does, with every part real: the app (its test build, whose driver presses
// buttons and reports state) with its folders in a temporary home, offscreen; the service double
// as its own program; a private bus with a gnome-keyring unlocked by a test password; the real
// xdg-open in its generic mode, which hands the sign-in page to a test browser registered for
// http and https, which fetches the page and opens the callback it is sent to with xdg-open
// again, so that the registered varnex-kessa: handler (the real program) starts as a second
// process, forwards the callback to the app and exits 0. Then the setup window lists the drives,
// its button mounts them (real helper and host, over FUSE) and leads to the workspace; the app
// quits with the drives mounted, and a restart signs in from the keyring and adopts the mounts
// without a new helper.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "VarnexKessa/account/core/Credentials.h"
#include "VarnexKessa/app/SystemPrograms.h"
#include "VarnexKessa/mount/MountSystem.h"
#include "VarnexKessa/mount/ProgramRunner.h"
#include "platform/Json.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"
#include "tests/support/PipedProgram.h"
#include "tests/support/PrivateKeyring.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex::testing {
namespace {

namespace fs = std::filesystem;
using kessa::testing::PipedProgram;

constexpr const char* kToken = "demo-key";

class SignInEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no FUSE device";
    // Before any thread: the bus and the daemon start with fork and exec.
    keyring_.emplace(home_, kessa::testing::PrivateKeyring::Kind::unlocked);
    for (const std::string& entry : keyring_->environment()) {
      const std::size_t equals = entry.find('=');
      environment_[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    // The generic desktop: xdg-open consults the scheme handlers only with a display named,
    // which Qt's offscreen platform never opens.
    environment_["DISPLAY"] = ":97";
    environment_["QT_QPA_PLATFORM"] = "offscreen";
    environment_["BROWSER"] = (home_ / "browser").string();
    for (const char* unset :
         {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "WAYLAND_DISPLAY", "KESSA_ENDPOINT",
          "KESSA_TOKEN_FILE", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
      environment_[unset] = std::nullopt;

    service_.emplace(std::vector<std::string>{KESSA_TEST_SERVICE_PROGRAM, "--port", "0", "--token",
                                              kToken, "--drive", "Demo"},
                     PipedProgram::Options{});
    const std::optional<std::string> port = service_->readLine();
    ASSERT_TRUE(port);
    endpoint_ = "http://127.0.0.1:" + *port;
    ASSERT_TRUE(service_->readLine());  // "drive <id>"

    // The address a new sign-in starts from.
    const fs::path settings = home_ / "config" / "varnex-kessa";
    fs::create_directories(settings);
    fs::permissions(settings, fs::perms::owner_all);
    kessa::testing::writeFile(settings / "settings.json",
                              kessa::Json{{"endpoint", endpoint_}}.dump(), 0600);
    installBrowser();
    const auto [status, output] =
        keyring_->run({"bash", KESSA_SOURCE_DIR "/scripts/install-url-handler", KESSA_APP_PROGRAM});
    ASSERT_EQ(status, 0) << output;
  }

  void TearDown() override {
    app_.reset();
    // Nothing stays mounted, and no helper outlives the test.
    const SystemPrograms programs;
    const ProgramRunner runner;
    for (const MountInfo& info : MountSystem().mountTable())
      if (info.path.starts_with(home_.string()))
        runner.run(programs.fusermount, {"-u", "-z", info.path});
    for (pid_t pid : helperPids())
      kessa::testing::eventually([&] { return ::kill(pid, 0) != 0; }, 60);
    service_.reset();
    keyring_.reset();
  }

  // The test browser: fetches the page without following its redirect, and opens where it is
  // sent through xdg-open, as a browser hands over a URL of another scheme; it notes the status
  // of that hand-over.
  void installBrowser() {
    const fs::path script = home_ / "browser";
    std::ofstream(script) << "#!/bin/sh\n"
                             "next=$(curl -s -o /dev/null -w '%{redirect_url}' \"$1\")\n"
                             "xdg-open \"$next\"\n"
                             "echo $? >\""
                          << (home_ / "handed-over").string() << "\"\n";
    fs::permissions(script, fs::perms::owner_all);
    const fs::path applications = home_ / "data" / "applications";
    fs::create_directories(applications);
    std::ofstream(applications / "test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    for (const char* scheme : {"x-scheme-handler/http", "x-scheme-handler/https"}) {
      const auto [status, output] =
          keyring_->run({"xdg-mime", "default", "test-browser.desktop", scheme});
      ASSERT_EQ(status, 0) << output;
    }
  }

  void startApp() {
    app_.emplace(std::vector<std::string>{KESSA_APP_TEST_PROGRAM},
                 PipedProgram::Options{.environment = environment_});
  }
  kessa::Json state() {
    EXPECT_TRUE(app_->write(kessa::bytesOf("state\n")));
    const std::optional<std::string> line = app_->readLine();
    if (!line) return kessa::Json::object();
    return kessa::json::parse(*line);
  }
  std::string command(const std::string& name) {
    EXPECT_TRUE(app_->write(kessa::bytesOf(name + "\n")));
    return app_->readLine().value_or("");
  }
  // Asks for the state until `holds` is true of it; the last state seen.
  kessa::Json waitFor(const std::function<bool(const kessa::Json&)>& holds, double seconds = 120) {
    kessa::Json last;
    kessa::testing::eventually(
        [&] {
          last = state();
          return holds(last);
        },
        seconds);
    return last;
  }
  static bool allMounted(const kessa::Json& state) {
    if (state.value("drives", kessa::Json::array()).empty()) return false;
    for (const auto& drive : state["drives"])
      if (state["mountStates"].value(drive.get<std::string>(), "") != "Mounted") return false;
    return true;
  }
  std::vector<pid_t> helperPids() const {
    std::vector<pid_t> pids;
    std::error_code missing;
    for (const fs::directory_entry& drive :
         fs::directory_iterator(home_ / "data" / "Varnex Kessa" / "Mounts", missing)) {
      const fs::path record = drive.path() / "native-session.json";
      if (fs::exists(record))
        pids.push_back(kessa::json::parse(kessa::testing::readFile(record))["pid"].get<pid_t>());
    }
    return pids;
  }

  kessa::testing::TemporaryDirectory folder_;
  const fs::path home_ = folder_.path() / "home";
  std::optional<kessa::testing::PrivateKeyring> keyring_;
  std::map<std::string, std::optional<std::string>> environment_;
  std::optional<PipedProgram> service_;
  std::string endpoint_;
  std::optional<PipedProgram> app_;
};

TEST_F(SignInEndToEndTest, BrowserSignInSetupAndARestartThatAdoptsTheMounts) {
  startApp();
  kessa::Json now = waitFor([](const kessa::Json& s) { return s.value("ready", false); });
  ASSERT_TRUE(now.value("workspaceShown", false)) << now.dump();
  EXPECT_FALSE(now.value("client", true));

  // "Sign in with browser": the page goes through xdg-open to the test browser, the callback
  // through xdg-open to a second varnex-kessa, which hands it over and exits 0.
  EXPECT_EQ(command("signin"), "ok");
  now = waitFor([](const kessa::Json& s) {
    return !s.value("signingIn", true) && (s.value("client", false) || s["error"] != "");
  });
  ASSERT_TRUE(now.value("client", false)) << now.dump();
  EXPECT_EQ(now.value("error", "?"), "") << now.dump();
  // The test browser notes the hand-over after xdg-open returned, which may come after the
  // client is seen.
  const fs::path handedOver = home_ / "handed-over";
  EXPECT_TRUE(kessa::testing::eventually([&] {
    return fs::exists(handedOver) && kessa::testing::readFile(handedOver).ends_with("\n");
  }));
  EXPECT_EQ(kessa::testing::readFile(handedOver), "0\n");
  // The session's secret is in the keyring, where any Secret Service client finds it.
  const auto [found, secret] =
      keyring_->run({"secret-tool", "lookup", "service", std::string(Credentials::kService),
                     "account", endpoint_});
  ASSERT_EQ(found, 0);
  EXPECT_NE(kessa::json::parse(secret).value("token", ""), "");

  // The setup window lists the drive; its button mounts it, then leads to the workspace.
  now = waitFor(
      [](const kessa::Json& s) { return s.value("setupShown", false) && !s["drives"].empty(); });
  ASSERT_TRUE(now.value("setupShown", false)) << now.dump();
  ASSERT_EQ(now["drives"].size(), 1u);
  EXPECT_EQ(command("setup"), "ok");
  now = waitFor(allMounted);
  ASSERT_TRUE(allMounted(now)) << now.dump();
  // A mount found completes setup in the model, and the setup window gives way to the workspace
  // by itself; its "Open Varnex Kessa" would do the same.
  now = waitFor([](const kessa::Json& s) {
    return s.value("workspaceShown", false) && !s.value("setupShown", true);
  });
  EXPECT_TRUE(now.value("workspaceShown", false)) << now.dump();
  EXPECT_FALSE(now.value("requiresSetup", true));
  const std::vector<pid_t> helpers = helperPids();
  ASSERT_EQ(helpers.size(), 1u);

  // Quitting ejects nothing.
  app_->kill(SIGTERM);
  ASSERT_EQ(app_->wait(120), 0) << app_->errors();
  EXPECT_EQ(::kill(helpers[0], 0), 0);

  // The next start signs in from the keyring and adopts the mount: the same helper serves it.
  startApp();
  now = waitFor([](const kessa::Json& s) { return s.value("ready", false) && allMounted(s); });
  ASSERT_TRUE(allMounted(now)) << now.dump();
  EXPECT_TRUE(now.value("client", false));
  EXPECT_TRUE(now.value("workspaceShown", false));
  EXPECT_FALSE(now.value("setupShown", true));
  EXPECT_EQ(helperPids(), helpers);
  app_->kill(SIGTERM);
  EXPECT_EQ(app_->wait(120), 0) << app_->errors();
}

}  // namespace
}  // namespace varnex::testing
