// Signing in as a user does, with every part real: the app (its test build, whose driver presses
// buttons and reports state) with its folders in a temporary home, offscreen; the service double
// over HTTP; a private bus with a gnome-keyring unlocked by a test password; the real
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
#include <optional>
#include <string>

#include "VarnexKessa/signin/Credentials.h"
#include "platform/Json.h"
#include "tests/support/AppRig.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"

namespace varnex::testing {
namespace {

namespace fs = std::filesystem;
using kessa::testing::AppRig;

class SignInEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no FUSE device";
    // Only the address a new sign-in starts from is stored.
    rig_.emplace(KESSA_APP_TEST_PROGRAM, AppRig::Options{.signedIn = false});
    // The test browser: fetches the page without following its redirect, and opens where it is
    // sent through xdg-open, as a browser hands over a URL of another scheme; it notes the
    // status of that hand-over.
    rig_->useBrowser(
        "next=$(curl -s -o /dev/null -w '%{redirect_url}' \"$1\")\n"
        "xdg-open \"$next\"\n"
        "echo $? >\"" +
        (home() / "handed-over").string() + "\"\n");
    const auto [status, output] = rig_->keyring().run(
        {"bash", KESSA_SOURCE_DIR "/scripts/install-url-handler", KESSA_APP_PROGRAM});
    ASSERT_EQ(status, 0) << output;
  }

  const fs::path& home() const { return rig_->home(); }
  kessa::Json state() { return rig_->state().value_or(kessa::Json::object()); }
  std::string command(const std::string& name) { return rig_->command(name).value_or(""); }
  kessa::Json waitFor(const std::function<bool(const kessa::Json&)>& holds) {
    return rig_->waitFor(holds).value_or(kessa::Json::object());
  }

  std::optional<AppRig> rig_;
};

TEST_F(SignInEndToEndTest, BrowserSignInSetupAndARestartThatAdoptsTheMounts) {
  rig_->start();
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
  const fs::path handedOver = home() / "handed-over";
  EXPECT_TRUE(kessa::testing::eventually([&] {
    return fs::exists(handedOver) && kessa::testing::readFile(handedOver).ends_with("\n");
  }));
  EXPECT_EQ(kessa::testing::readFile(handedOver), "0\n");
  // The session's secret is in the keyring, where any Secret Service client finds it.
  const auto [found, secret] =
      rig_->keyring().run({"secret-tool", "lookup", "service", std::string(Credentials::kService),
                           "account", rig_->endpoint()});
  ASSERT_EQ(found, 0);
  EXPECT_NE(kessa::json::parse(secret).value("token", ""), "");

  // The setup window lists the drive; its button mounts it, then leads to the workspace.
  now = waitFor(
      [](const kessa::Json& s) { return s.value("setupShown", false) && !s["drives"].empty(); });
  ASSERT_TRUE(now.value("setupShown", false)) << now.dump();
  ASSERT_EQ(now["drives"].size(), 1u);
  EXPECT_EQ(command("setup"), "ok");
  now = waitFor(AppRig::allMounted);
  ASSERT_TRUE(AppRig::allMounted(now)) << now.dump();
  // A mount found completes setup in the model, and the setup window gives way to the workspace
  // by itself; its "Open Varnex Kessa" would do the same.
  now = waitFor([](const kessa::Json& s) {
    return s.value("workspaceShown", false) && !s.value("setupShown", true);
  });
  EXPECT_TRUE(now.value("workspaceShown", false)) << now.dump();
  EXPECT_FALSE(now.value("requiresSetup", true));
  const std::vector<pid_t> helpers = rig_->helperPids();
  ASSERT_EQ(helpers.size(), 1u);

  // Quitting ejects nothing.
  rig_->app().kill(SIGTERM);
  ASSERT_EQ(rig_->app().wait(120), 0) << rig_->app().errors();
  EXPECT_EQ(::kill(helpers[0], 0), 0);

  // The next start signs in from the keyring and adopts the mount: the same helper serves it.
  rig_->start();
  now = waitFor(
      [](const kessa::Json& s) { return s.value("ready", false) && AppRig::allMounted(s); });
  ASSERT_TRUE(AppRig::allMounted(now)) << now.dump();
  EXPECT_TRUE(now.value("client", false));
  EXPECT_TRUE(now.value("workspaceShown", false));
  EXPECT_FALSE(now.value("setupShown", true));
  EXPECT_EQ(rig_->helperPids(), helpers);
  rig_->app().kill(SIGTERM);
  EXPECT_EQ(rig_->app().wait(120), 0) << rig_->app().errors();
}

}  // namespace
}  // namespace varnex::testing
