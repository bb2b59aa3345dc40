// Updating as a user does, with the real program: the app's test build installed from a release
// into an install root of real folders in a temporary home, offscreen, its updater reading a
// signed feed over HTTPS on loopback (the run's authority and key, handed over by the test
// build's environment). "Check for Updates…" offers the newer release, "Install and Restart"
// installs it, the app quits through its preparation and the same process becomes the new
// release's program, a stub that prints its version; the previous release is kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/Json.h"
#include "platform/Sha256.h"
#include "tests/VarnexKessa/app/updates/UpdateFeedServer.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"
#include "tests/support/PipedProgram.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex::testing {
namespace {

namespace fs = std::filesystem;
using kessa::testing::PipedProgram;

constexpr const char* kProgram = "bin/varnex-kessa";

std::string hexOf(const kessa::Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

class UpdateEndToEndTest : public ::testing::Test {
 protected:
  UpdateEndToEndTest() {
    for (const char* name : {"home", "config", "data", "runtime"}) {
      fs::create_directories(folder_ / name);
      fs::permissions(folder_ / name, fs::perms::owner_all);
    }
    // The test build as release 1000, as the tarball installs it: the program in its version's
    // folder (a hard link where the file system allows), its resources in its share folder.
    const fs::path installed = root_ / "versions" / "1000" / kProgram;
    fs::create_directories(installed.parent_path());
    std::error_code unlinkable;
    fs::create_hard_link(KESSA_APP_TEST_PROGRAM, installed, unlinkable);
    if (unlinkable) fs::copy_file(KESSA_APP_TEST_PROGRAM, installed);
    fs::create_directories(root_ / "versions" / "1000" / "share");
    fs::create_directory_symlink(KESSA_SHELL_RESOURCES,
                                 root_ / "versions" / "1000" / "share" / "varnex-kessa");
    fs::create_directory_symlink("versions/1000", root_ / "current");
  }

  // Publishes release 1001 (a stub program printing its version), signed by the release key.
  void publishRelease() {
    const kessa::Bytes archive = tarball(
        {{.name = "bin", .type = 'd', .mode = 0755},
         {.name = kProgram, .mode = 0755, .content = "#!/bin/sh\necho 'Varnex Kessa 1.1'\n"}});
    server_.serve("/releases/1001.tar.gz", {.body = archive});
    const std::string manifest = kessa::Json{
        {"build", "1001"},
        {"version", "1.1"},
        {"archive", server_.origin() + "/releases/1001.tar.gz"},
        {"size", archive.size()},
        {"sha256", kessa::Sha256::hex(archive)},
        {"expires", static_cast<double>(::time(nullptr)) +
                        86'400}}.dump();
    const kessa::Bytes bytes(manifest.begin(), manifest.end());
    server_.serve("/updates/feed.json", {.body = bytes});
    server_.serve("/updates/feed.json.sig", {.body = key_.sign(bytes)});
  }

  void startApp(const fs::path& program) {
    std::vector<std::string> line = {
        "/usr/bin/env", "-i", "HOME=" + (folder_ / "home").string(),
        "XDG_CONFIG_HOME=" + (folder_ / "config").string(),
        "XDG_DATA_HOME=" + (folder_ / "data").string(),
        "XDG_RUNTIME_DIR=" + (folder_ / "runtime").string(), "QT_QPA_PLATFORM=offscreen",
        "PATH=/usr/bin:/bin",
        // Nothing listens there: start-up connects to nothing.
        "KESSA_ENDPOINT=http://127.0.0.1:9",
        "KESSA_TEST_UPDATE_FEED=" + server_.origin() + "/updates/feed.json",
        "KESSA_TEST_UPDATE_KEYS=" + hexOf(key_.publicKey()),
        "KESSA_TEST_UPDATE_AUTHORITY=" + server_.authority().string(), program.string()};
    app_.emplace(line, PipedProgram::Options{});
  }

  std::string command(const std::string& name) {
    EXPECT_TRUE(app_->write(kessa::bytesOf(name + "\n")));
    return app_->readLine().value_or("");
  }
  kessa::Json updates() {
    const std::string line = command("updates");
    return line.empty() ? kessa::Json::object() : kessa::json::parse(line);
  }

  kessa::testing::TemporaryDirectory folder_;
  const fs::path root_ = folder_ / "data" / "varnex-kessa" / "app";
  UpdateFeedServer server_;
  SigningKey key_;
  std::optional<PipedProgram> app_;
};

TEST_F(UpdateEndToEndTest, TheProgramInstallsTheOfferedReleaseAndBecomesIt) {
  publishRelease();
  startApp(root_ / "current" / kProgram);
  // Started from the install root with the feed's key: the user can check.
  ASSERT_TRUE(kessa::testing::eventually([&] { return updates().value("canCheck", false); }, 60))
      << updates().dump();
  EXPECT_TRUE(updates()["issue"].is_null());
  ASSERT_EQ(command("check"), "ok");
  // The offer's dialog, then its "Install and Restart".
  ASSERT_TRUE(kessa::testing::eventually([&] { return command("install") == "ok"; }, 60));
  // The same process, now the new release: the app quit and the stub printed its version.
  EXPECT_EQ(app_->readLine(120), "Varnex Kessa 1.1");
  EXPECT_EQ(app_->wait(60), 0);
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "versions/1001");
  EXPECT_TRUE(fs::exists(root_ / "versions" / "1000" / kProgram));
}

TEST_F(UpdateEndToEndTest, AProgramOutsideTheInstallRootIsUpdatedElsewhere) {
  publishRelease();
  startApp(KESSA_APP_TEST_PROGRAM);
  ASSERT_TRUE(
      kessa::testing::eventually([&] { return updates().value("updatedElsewhere", false); }, 60));
  const kessa::Json state = updates();
  EXPECT_TRUE(state["issue"].is_null()) << state.dump();
  EXPECT_FALSE(state["canCheck"].get<bool>());
  EXPECT_EQ(command("check"), "none");
  app_.reset();
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "versions/1000");
}

}  // namespace
}  // namespace varnex::testing
