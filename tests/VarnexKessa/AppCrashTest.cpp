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

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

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

// Where in its start-up the app is killed.
enum class Moment {
  spawned,               // a random few milliseconds after the process started
  answering,             // its driver answers: Qt, the windows and the model are built
  connected,             // the model has its client
  configurationWritten,  // the drive's mount.json has just been written for a new mount
  helperStarting         // a new mount helper has written its session record, before its ready line
};
constexpr Moment kMoments[] = {Moment::spawned, Moment::answering, Moment::connected,
                               Moment::configurationWritten, Moment::helperStarting};
// Whether the moment comes only with a new mount (the helpers gone before the start).
bool needsNewMount(Moment moment) {
  return moment == Moment::configurationWritten || moment == Moment::helperStarting;
}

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
    case Moment::helperStarting:
      return "helper starting";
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

  std::string helperLog() const {
    std::error_code missing;
    const fs::path log = rig_->driveFolder(drive_) / "native-helper.log";
    return fs::exists(log, missing) ? kessa::testing::readFile(log) : "(none)";
  }

  // Restarted, the app comes up connected with its drive mounted, and no error.
  void expectHealthyStart() {
    rig_->start();
    const std::optional<Json> now =
        rig_->waitFor([](const Json& s) { return healthy(s) || !s.value("error", "").empty(); });
    ASSERT_TRUE(now) << "the app ended";
    ASSERT_TRUE(healthy(*now)) << now->dump() << "\nthe helper's log:\n" << helperLog();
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
    // The moments of a new mount: a file of the drive's folder written anew (replaced
    // atomically, so its identity changes).
    const fs::path written =
        rig_->driveFolder(drive_) /
        (moment == Moment::helperStarting ? "native-session.json" : "mount.json");
    const auto before = identityOf(written);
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
      case Moment::helperStarting:
        ASSERT_TRUE(kessa::testing::eventually(
            [&] {
              const auto now = identityOf(written);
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
  // The first round kills the very first mount as it writes the drive's configuration, before
  // any journal host has run; then every moment comes twice, in a random order. Now and then
  // the helpers are gone too before a start, as after a log-out, so that the app mounts anew;
  // always for the moments of a new mount.
  std::vector<Moment> moments{Moment::configurationWritten};
  for (int pass = 0; pass < 2; ++pass)
    moments.insert(moments.end(), std::begin(kMoments), std::end(kMoments));
  std::shuffle(moments.begin() + 1, moments.end(), random);
  for (std::size_t round = 0; round < moments.size(); ++round) {
    const Moment moment = moments[round];
    if (needsNewMount(moment) || random() % 3 == 0) rig_->takeOffMounts();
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
