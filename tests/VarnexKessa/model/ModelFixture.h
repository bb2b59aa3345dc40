// What the model's tests and the views' tests share: a model over real parts where they can run
// here and fakes where only the shell can bind them. The service double (token "T", drives "Work"
// and "Photos"), a real KessaClient for every connection, the real mount controller with the real
// helper (its FUSE mount) and journal host, the real import queue and saved-changes store, an
// in-memory secret store; fakes for the desktop, the alert, the app's activity, the thumbnail
// memory and the file panels. The main executor runs on a ManualClock that only the test moves.
// An empty home folder, and the support folder and mount root in the fixture's own folder. One
// thread sets it up and runs the loop.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "KessaCore/client/journal/CloudImportClient.h"
#include "KessaCore/network/RequestScheduler.h"
#include "KessaCore/network/TransferBudget.h"
#include "VarnexKessa/model/KessaModel.h"
#include "VarnexKessa/signin/MemorySecretStore.h"
#include "tests/VarnexKessa/support/ManualExecutor.h"
#include "tests/service/FaultGate.h"
#include "tests/service/TestService.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ManualMemoryPressure.h"
#include "tests/support/ManualPathMonitor.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex::testing {

// Records what the model asked of the desktop; an item opened is taken by an application unless
// `opens` is false.
class FakeDesktop final : public Desktop {
 public:
  void open(const std::filesystem::path& item, Opened reported) override {
    calls.push_back("open " + item.string());
    if (reported) reported(opens);
  }
  void reveal(const std::filesystem::path& item) override {
    calls.push_back("reveal " + item.string());
  }
  void terminal(const std::filesystem::path& folder) override {
    calls.push_back("terminal " + folder.string());
  }
  bool opens = true;
  std::vector<std::string> calls;
};

// Answers every alert with `answer` and records them.
class FakeConfirm final : public Confirm {
 public:
  bool confirm(const Alert& alert) override {
    alerts.push_back(alert);
    return answer;
  }
  bool answer = false;
  std::vector<Alert> alerts;
};

class FakeActivity final : public AppActivity {
 public:
  bool isActive() const override {
    ++asked;
    return active;
  }
  bool active = true;
  mutable int asked = 0;
};

// A thumbnail service that previews nothing and counts the clears of its memory.
class RecordingThumbnails final : public PreviewPipeline {
 public:
  bool supports(std::string_view) const override { return false; }
  // Not asked, as nothing is supported; answers none at once all the same.
  std::stop_source request(PreviewRequest, Done done) override {
    done(nullptr);
    return {};
  }
  void clear() override { ++clears; }
  int clears = 0;
};

// Keeps every panel open until the test answers it, the oldest first, on the test's thread (the
// main executor's).
class FakeFilePanels final : public FilePanels {
 public:
  void chooseFolder(FolderPanel panel, Done done) override {
    folders.push_back(std::move(panel));
    open.push_back(std::move(done));
  }
  void chooseSaveLocation(SavePanel panel, Done done) override {
    saves.push_back(std::move(panel));
    open.push_back(std::move(done));
  }
  // Closes the oldest open panel with `chosen` (none: cancelled).
  void answer(std::optional<std::filesystem::path> chosen) {
    Done done = std::move(open.front());
    open.erase(open.begin());
    done(std::move(chosen));
  }
  std::vector<FolderPanel> folders;
  std::vector<SavePanel> saves;
  std::vector<Done> open;
};

class ModelFixture : public ::testing::Test {
 public:
  static constexpr const char* kToken = "T";

  // The mount system reads `mountTable` (a test's file in the mountinfo form, for stand-in
  // mounts), by default the process's own table. The import queue runs on the system clock, or
  // with `manualImportClock` on importClock_, whose sleepers wait until the test moves it.
  explicit ModelFixture(std::filesystem::path mountTable = "/proc/self/mountinfo",
                        bool manualImportClock = false);
  ~ModelFixture() override;

  // Skips the test where the helper cannot mount (no FUSE device).
  void SetUp() override;

  // A new model over the fixture's services (one may hold several, sharing the folders).
  std::unique_ptr<KessaModel> makeModel();
  // Runs `task` on the executor until it ended, without moving the clock.
  void await(MainTask task);
  // Runs the loop until `done` holds, without moving the clock; false after 120 s of real time.
  bool runUntil(const std::function<bool()>& done);
  // Moves the clock by one polling tick and runs what falls due, then waits for the tick's work
  // (requests, reads) to post back.
  void tick(KessaModel& model);
  // Connects `model` to the service double with `token`, waits for the connect and its mounts.
  void connect(KessaModel& model, const std::string& token = kToken, bool persist = false,
               std::optional<kessa::JournalAccountBinding> binding = std::nullopt);
  // Waits until no controller of `model` is mounting and its catalog's `mounted` says what the
  // mount table says.
  void waitForMounts(KessaModel& model);
  // The service's endpoint as connect stores it.
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Stops the service double, or starts it again on the same port with the same drives.
  void stopService();
  void restartService();
  // Another token of the service's account.
  std::string newToken();
  // A token of another account: from now on the service answers its account request (for
  // every token) with another realm, as a service whose user signed in to another account.
  std::string otherAccountToken();
  static constexpr const char* kOtherRealm =
      "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
  // A binding of `token` to the service's address in the account `realm` (64 hex digits).
  kessa::JournalAccountBinding bindingOf(const std::string& token,
                                         const std::string& realm = std::string(64, 'a'));
  // The pid of the helper session of `drive`; -1 without one.
  pid_t sessionPid(const std::string& drive) const;
  // Every mount under the fixture's mount root is taken down (lazily, a dead one included).
  void unmountAll();
  // Keeps a write of the mounted `drive` saved on this computer: the service refuses uploads
  // from now on. Waits until the model sees saved changes.
  void saveChangeLocally(KessaModel& model, const std::string& drive);
  // Writes "LOCAL" over the start of `name` (a file of the mounted `drive`'s root) while the
  // service refuses the upload once with 409, so the change stays blocked. Waits until the model
  // sees it blocked and returns it.
  kessa::Uuid blockedWrite(KessaModel& model, const std::string& drive, const std::string& name);
  // Queues an import of a 6 MiB file into the first drive whose progress cannot be saved (no
  // session gave the queue its archive), with the service holding its upload: waits until the
  // upload is held and returns the gate that lets it go on.
  std::shared_ptr<kessa::testing::FaultGate> importThatCannotBeSaved();

  kessa::testing::TemporaryDirectory folder_;
  const std::filesystem::path home_ = folder_.path() / "home";
  const std::filesystem::path support_ = folder_.path() / "support";
  const std::filesystem::path mountRoot_ = folder_.path() / "mounts";
  const std::filesystem::path helpers_ = folder_.path() / "helpers";
  const std::filesystem::path runtime_ = folder_.path() / "runtime";
  std::unique_ptr<kessa::testing::TestService> service_;
  int port_ = 0;
  std::vector<std::string> driveIds_;  // "Work" and "Photos", in the service's order
  std::map<std::string, std::string> driveNames_;

  kessa::testing::ManualClock clock_;
  ManualExecutor executor_{clock_};
  // Closed first at the end, so the work still running posts back into a live executor.
  std::optional<kessa::TaskGroup> workers_{std::in_place};
  SettingsStore settings_{folder_.path() / "config"};
  SettingsStore preferences_{folder_.path() / "preferences"};
  kessa::RequestScheduler scheduler_;
  kessa::TransferBudget budget_;
  kessa::testing::ManualMemoryPressure pressure_;
  kessa::testing::ManualPathMonitor paths_;
  MountSystem mountSystem_;
  SidebarEntries sidebar_{home_ / ".config" / "gtk-3.0" / "bookmarks",
                          home_ / ".local" / "share" / "user-places.xbel", support_};
  SystemPrograms programs_;
  ProgramRunner runner_;
  HelperLauncher launcher_;
  MountRelease release_{mountSystem_, sidebar_, programs_, runner_};
  MountContext context_{executor_, *workers_, mountSystem_, sidebar_,
                        programs_, runner_,   launcher_,    release_};
  kessa::testing::ManualClock importClock_{kessa::testing::ManualClock::Sleeps::untilAdvanced};
  // The client of importThatCannotBeSaved()'s upload: it outlives the queue, which may use it
  // until it stops.
  std::unique_ptr<kessa::KessaClient> importUploads_;
  std::unique_ptr<kessa::CloudImportClient> importClient_;
  kessa::ImportQueue imports_;
  MemorySecretStore secrets_;
  // The browser: the test scripts it (none: the browser will not open).
  std::function<bool(const std::string& url)> browser_;
  BrowserSignIn browserSignIn_{executor_,
                               [this](const std::string& url, std::function<void(bool)> reported) {
                                 reported(browser_ && browser_(url));
                               }};
  // The process environment the model sees; empty unless a test fills it.
  std::map<std::string, std::string> environment_;
  FakeDesktop desktop_;
  FakeConfirm confirm_;
  FakeActivity activity_;
  RecordingThumbnails thumbnails_;
  FakeFilePanels panels_;
  int clientsMade_ = 0;
  ModelServices services_;
};

}  // namespace varnex::testing
