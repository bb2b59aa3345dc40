// The real app (its test build) killed with SIGKILL at random moments of its start-up and while
// it runs, over and over, with its credential in a private keyring and its drive mounted through
// the real helper and journal host, which outlive it by design. Every restart must come up
// connected with its drive mounted (the surviving helper adopted, or a new one started when the
// helpers were gone too), and every write the mount acknowledged must still read back, and
// reach the service. The moments follow the app's own signals (its driver's answers, the model's
// client, the drive's configuration written, the mount), with a seeded random choice among them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "platform/Json.h"
#include "tests/support/AppRig.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"

namespace varnex::testing {
namespace {

namespace fs = std::filesystem;
using kessa::Json;
using kessa::testing::AppRig;

constexpr std::uint32_t kSeed = 43017;
constexpr int kRounds = 8;

// Where in its start-up the app is killed.
enum class Moment {
  spawned,              // a random few milliseconds after the process started
  answering,            // its driver answers: Qt, the windows and the model are built
  connected,            // the model has its client
  configurationWritten  // the drive's mount.json has just been written for a new mount
};
constexpr Moment kMoments[] = {Moment::spawned, Moment::answering, Moment::connected,
                               Moment::configurationWritten};

const char* nameOf(Moment moment) {
  switch (moment) {
    case Moment::spawned:
      return "spawned";
    case Moment::answering:
      return "answering";
    case Moment::connected:
      return "connected";
    case Moment::configurationWritten:
      return "configuration written";
  }
  return "?";
}

// The identity of a file (device and inode): an atomic replacement gives a new one.
std::optional<std::pair<dev_t, ino_t>> identityOf(const fs::path& file) {
  struct stat facts {};
  if (::stat(file.c_str(), &facts) != 0) return std::nullopt;
  return std::pair{facts.st_dev, facts.st_ino};
}

// Writes `bytes` as a new file through the mount and syncs it: true once the mount acknowledged
// every step.
bool writeAcknowledged(const fs::path& file, const std::string& bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  written = ::fsync(fd) == 0 && written;
  return ::close(fd) == 0 && written;
}

class AppCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no FUSE device";
    rig_.emplace(KESSA_APP_TEST_PROGRAM, AppRig::Options{});
    drive_ = rig_->drives().front();
  }

  static bool healthy(const Json& state) {
    return state.value("ready", false) && state.value("client", false) && AppRig::allMounted(state);
  }

  // Restarted, the app comes up connected with its drive mounted, and no error.
  void expectHealthyStart() {
    rig_->start();
    const std::optional<Json> now =
        rig_->waitFor([](const Json& s) { return healthy(s) || !s.value("error", "").empty(); });
    ASSERT_TRUE(now) << "the app ended";
    ASSERT_TRUE(healthy(*now)) << now->dump();
    EXPECT_EQ(now->value("error", "?"), "") << now->dump();
    EXPECT_EQ((*now)["drives"], Json::array({drive_})) << now->dump();
    EXPECT_TRUE(now->value("workspaceShown", false)) << now->dump();
  }

  // Every acknowledged write reads back through the mount.
  void expectSavedFilesRead() {
    for (const auto& [name, bytes] : saved_)
      EXPECT_EQ(kessa::testing::readFile(rig_->mountPoint(drive_) / name), bytes) << name;
  }

  void killAt(Moment moment, std::mt19937& random) {
    const fs::path configuration = rig_->driveFolder(drive_) / "mount.json";
    const auto before = identityOf(configuration);
    rig_->start();
    switch (moment) {
      case Moment::spawned:
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 40)(random)));
        break;
      case Moment::answering:
        ASSERT_TRUE(rig_->command("timings"));
        break;
      case Moment::connected:
        ASSERT_TRUE(rig_->waitFor([](const Json& s) { return s.value("client", false); }));
        break;
      case Moment::configurationWritten:
        ASSERT_TRUE(kessa::testing::eventually(
            [&] {
              const auto now = identityOf(configuration);
              return now && now != before;
            },
            120));
        break;
    }
    rig_->stop(SIGKILL);
  }

  std::optional<AppRig> rig_;
  std::string drive_;
  std::map<std::string, std::string> saved_;
};

TEST_F(AppCrashTest, KilledAtRandomMomentsItComesBackConnectedAndLosesNothingAcknowledged) {
  std::mt19937 random(kSeed);
  SCOPED_TRACE("seed " + std::to_string(kSeed));
  for (int round = 0; round < kRounds; ++round) {
    // The first round kills the very first mount as it writes the drive's configuration,
    // before the journal host has made its journal; later rounds choose at random, and now and
    // then the helpers are gone too, as after a log-out, so that the app mounts anew.
    const bool helpersGone = round == 0 || random() % 3 == 0;
    if (helpersGone) rig_->takeOffMounts();
    const Moment moment =
        round == 0 ? Moment::configurationWritten : kMoments[random() % std::size(kMoments)];
    if (moment == Moment::configurationWritten && !helpersGone) rig_->takeOffMounts();
    SCOPED_TRACE(std::string("round ") + std::to_string(round) + ", killed when " + nameOf(moment));
    killAt(moment, random);
    if (HasFatalFailure()) return;

    expectHealthyStart();
    if (HasFatalFailure()) return;
    expectSavedFilesRead();

    // While it runs: a write the mount acknowledges, then the kill.
    const std::string name = "saved-" + std::to_string(round) + ".bin";
    std::string bytes(std::uniform_int_distribution<std::size_t>(1, 65536)(random), '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    ASSERT_TRUE(writeAcknowledged(rig_->mountPoint(drive_) / name, bytes)) << name;
    saved_[name] = bytes;
    rig_->stop(SIGKILL);
  }

  expectHealthyStart();
  ASSERT_FALSE(HasFatalFailure());
  expectSavedFilesRead();
  // The saved changes reach the service.
  kessa::testing::ServiceModel& service = rig_->service().model();
  for (const auto& [name, bytes] : saved_) {
    std::string uploaded;
    kessa::testing::eventually(
        [&] {
          try {
            const Json entry = service.entry(drive_, "/" + name);
            const kessa::Bytes content =
                service.readContent({{"drive", drive_},
                                     {"inode", entry.at("inode").get<std::string>()},
                                     {"offset", "0"},
                                     {"length", std::to_string(bytes.size())}});
            uploaded.assign(content.begin(), content.end());
          } catch (const std::exception&) {
          }
          return uploaded == bytes;
        },
        120);
    EXPECT_EQ(uploaded, bytes) << name;
  }
  EXPECT_EQ(rig_->stop(SIGTERM), 0);
}

}  // namespace
}  // namespace varnex::testing
