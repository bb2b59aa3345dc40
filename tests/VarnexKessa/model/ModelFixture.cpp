#include "tests/VarnexKessa/model/ModelFixture.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "platform/Json.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"

namespace varnex::testing {

namespace fs = std::filesystem;

namespace {

// The permissions are set separately because create_directories leaves the mode to the umask; this
// makes it exactly 0700, also for a folder that already exists.
fs::path privateFolder(const fs::path& folder) {
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all);
  return folder;
}

}  // namespace

ModelFixture::ModelFixture(std::filesystem::path mountTable, bool manualImportClock)
    : mountSystem_(std::move(mountTable)),
      imports_(kessa::ImportQueue::Options{
          .clock = manualImportClock ? static_cast<const kessa::Clock*>(&importClock_)
                                     : &kessa::Clock::system(),
          .monitors = paths_.factory()}),
      services_{.clock = clock_,
                .executor = executor_,
                .workers = *workers_,
                .settings = settings_,
                .preferences = preferences_,
                .clients =
                    [this, make = ModelServices::clientsOf(
                               {.scheduler = &scheduler_, .transferBudget = &budget_})](
                        const ClientRequest& request) {
                      // Counted before the real factory runs, so an attempt that throws counts as
                      // well.
                      ++clientsMade_;
                      return make(request);
                    },
                .mountSystem = mountSystem_,
                .mountControllers = ModelServices::mountControllersOf(context_),
                .mountRelease = release_,
                .sidebar = sidebar_,
                .imports = imports_,
                .previews = &thumbnails_,
                .credentials = secrets_,
                .browserSignIn = browserSignIn_,
                .appInfo = {},
                .desktop = desktop_,
                .confirm = confirm_,
                .activity = activity_,
                .paths = DefaultPaths(home_),
                .environment = [this](const std::string& name) -> std::optional<std::string> {
                  // Looked up in the test's own map at each call, so a test can add variables
                  // after the fixture is built, and the variables of the process do not leak in
                  // through here.
                  const auto found = environment_.find(name);
                  if (found == environment_.end()) return std::nullopt;
                  return found->second;
                },
                .panels = &panels_} {
  privateFolder(home_);
  privateFolder(helpers_);
  privateFolder(runtime_);
  // The helpers come from the build under names of their own; the links give them the names
  // expected in the helper directory.
  fs::create_symlink(KESSA_NATIVE_MOUNT_PROGRAM, helpers_ / "VarnexNativeMount");
  fs::create_symlink(KESSA_JOURNAL_HOST, helpers_ / "VarnexJournalHost");
  // The host's control socket goes to the test's own runtime folder.
  ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  service_ = std::make_unique<kessa::testing::TestService>(kToken);
  // Kept apart from the service so that a restart can take the same port after the service object
  // is gone.
  port_ = service_->port();
  for (const char* name : {"Work", "Photos"}) {
    driveIds_.push_back(service_->model().addDrive(name));
    driveNames_[driveIds_.back()] = name;
  }
  // In the order the service lists them.
  std::sort(driveIds_.begin(), driveIds_.end());
}

ModelFixture::~ModelFixture() {
  // Tasks of models gone are abandoned: their frames go when their last wake-up runs, once the
  // work they wait for has ended.
  workers_.reset();
  // Runs after the workers are gone, so that the wake-ups they posted last are still delivered and
  // the frames freed.
  executor_.runUntilIdle();
  unmountAll();
  // No helper outlives the test.
  std::error_code missing;
  // With the error code given, a missing folder makes an empty loop and not an exception: tests
  // that mounted nothing have none.
  for (const fs::directory_entry& drive : fs::directory_iterator(support_ / "Mounts", missing)) {
    const pid_t pid = sessionPid(drive.path().filename().string());
    // Signal 0 sends nothing and only asks whether the process exists. The check for a positive id
    // matters, since kill takes -1, the answer for no helper, to mean every process it may signal.
    if (pid > 0) kessa::testing::eventually([&] { return ::kill(pid, 0) != 0; }, 60);
  }
}

void ModelFixture::SetUp() {
  // The skip returns from this function only: a derived SetUp goes on after calling it, and it is
  // the test body that does not run.
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no FUSE device";
}

std::unique_ptr<KessaModel> ModelFixture::makeModel() {
  auto model =
      std::make_unique<KessaModel>(services_, ModelOptions{.supportDirectory = support_,
                                                           .nativeHelperDirectory = helpers_,
                                                           .mountRoot = mountRoot_,
                                                           .removeCredential = {}});
  // Set by hand because the tests mount without going through whatever would find this out in the
  // app.
  model->catalog.mountAvailable.set(true);
  return model;
}

void ModelFixture::await(MainTask task) {
  task.start(executor_, *workers_);
  // A fatal check in a void function leaves that function alone, so after a timeout the calling
  // test goes on with the failure recorded.
  ASSERT_TRUE(executor_.runUntil([&] { return task.done(); }, 120));
  // Hands the task's exception to the caller, as if the task had been a plain call.
  if (std::exception_ptr failure = task.failure()) std::rethrow_exception(failure);
}

bool ModelFixture::runUntil(const std::function<bool()>& done) {
  return executor_.runUntil(done, 120);
}

void ModelFixture::tick(KessaModel& model) {
  // Read before the clock moves; afterwards the count could already include the tick being waited
  // for. A loop that stops polling ends the wait too, as its count would not rise again.
  const std::int64_t before = model.ticksForTesting();
  executor_.advance(KessaModel::kTick);
  // The tick's awaited work posts back from the workers; run until the loop sleeps again.
  ASSERT_TRUE(runUntil([&] { return model.ticksForTesting() > before || !model.polling(); }));
}

// Waits for mounts to settle, not to succeed: a failed one has no path and is not in the mounted
// set, so both sides agree and it passes. With no controllers it returns at once, so call it after
// the mount was asked for.
void ModelFixture::waitForMounts(KessaModel& model) {
  ASSERT_TRUE(runUntil([&] {
    for (const auto& [drive, controller] : model.catalog.mounts()) {
      if (controller->mounting()) return false;
      // The mount table's announcement of a new mount may still be on its way to the catalog.
      if (model.catalog.mountPath(drive).has_value() != model.catalog.mounted.get().contains(drive))
        return false;
    }
    return true;
  }));
}

void ModelFixture::connect(KessaModel& model, const std::string& token, bool persist,
                           std::optional<kessa::JournalAccountBinding> binding) {
  await(model.connect(endpoint(), token, persist, std::move(binding)));
  waitForMounts(model);
}

void ModelFixture::stopService() { service_.reset(); }

void ModelFixture::restartService() {
  // The same port and token let an existing connection find the service again. The drives are
  // added under their old ids, because the model and its local folders know them by id.
  service_ = std::make_unique<kessa::testing::TestService>(kToken, port_);
  for (const std::string& drive : driveIds_) service_->model().addDrive(driveNames_[drive], drive);
}

std::string ModelFixture::newToken() {
  return service_->model()
      .call("create_key", {{"scope", "write"}, {"drives", kessa::Json::array()}, {"label", "x"}},
            kToken, {})["token"]
      .get<std::string>();
}

// The key is made first, while the original account is in place. setProfile takes no token, so the
// new account is not tied to the returned key alone.
std::string ModelFixture::otherAccountToken() {
  const std::string token = newToken();
  service_->model().setProfile({.id = "7C9E6679-7425-40DE-944B-E07FC1F90AE7",
                                .email = "other@example.com",
                                .journalRealm = kOtherRealm});
  return token;
}

kessa::JournalAccountBinding ModelFixture::bindingOf(const std::string& token,
                                                     const std::string& realm) {
  return kessa::JournalAccountBinding::make(endpoint(), token, realm);
}

// Returns the process id from the helper's session record, or -1 when the drive has none. A record
// that is there but is not valid JSON throws.
pid_t ModelFixture::sessionPid(const std::string& drive) const {
  const fs::path record = support_ / "Mounts" / drive / "native-session.json";
  std::error_code missing;
  if (!fs::exists(record, missing)) return -1;
  // A helper that ends removes its record, maybe between the check and the read.
  std::string text;
  try {
    text = kessa::testing::readFile(record);
  } catch (const std::runtime_error&) {
    return -1;
  }
  return kessa::json::parse(text)["pid"].get<pid_t>();
}

void ModelFixture::unmountAll() {
  for (const MountInfo& info : mountSystem_.mountTable()) {
    // The table covers the whole system, so only paths under the test's own mount root are
    // touched. The lazy flag -z detaches a mount even while something still has it open.
    if (info.path.starts_with(mountRoot_.string())) {
      runner_.run(programs_.fusermount, {"-u", "-z", info.path});
    }
  }
}

void ModelFixture::saveChangeLocally(KessaModel& model, const std::string& drive) {
  // Refuses each of these steps, and the content writes below, every time, so the file cannot
  // reach the service and stays a saved change. The faults remain in place after the return. The
  // drive must be mounted already.
  for (const char* action : {"create", "clone_file", "truncate", "rename", "metadata"}) {
    service_->inject(kessa::testing::FaultPlan::procedure(action),
                     kessa::testing::Fault::error(503, "Try later.")
                         .repeated(kessa::testing::Fault::kEveryTime));
  }
  service_->inject(
      kessa::testing::FaultPlan::kContentWrite,
      kessa::testing::Fault::error(503, "Try later.").repeated(kessa::testing::Fault::kEveryTime));
  std::ofstream(fs::path(*model.catalog.mountPath(drive)) / "saved.txt") << "kept here";
  ASSERT_TRUE(kessa::testing::eventually(
      [&] {
        // Each round reads the store afresh, because the helper records the change in its own time
        // and the model's list only moves on a refresh.
        await(model.refreshSavedChanges());
        return model.saved.hasSavedChanges();
      },
      60));
}

std::shared_ptr<kessa::testing::FaultGate> ModelFixture::importThatCannotBeSaved() {
  const fs::path source = folder_.path() / "big.bin";
  // 6 << 20 is 6291456 bytes, 6 MiB.
  std::ofstream(source) << std::string(6 << 20, 'x');
  // The clients are members because the queue goes on using them in the background after this
  // function has returned.
  importUploads_ = std::make_unique<kessa::KessaClient>(endpoint(), kToken, std::nullopt,
                                                        std::nullopt, std::nullopt);
  importClient_ = std::make_unique<kessa::CloudImportClient>(*importUploads_);
  auto gate = std::make_shared<kessa::testing::FaultGate>();
  service_->inject(kessa::testing::FaultPlan::kContentWrite, kessa::testing::Fault::heldAt(gate));
  imports_.enqueue({source}, driveIds_.front(), "/", *importClient_);
  // Waits until the upload stands at the gate, so the caller gets a queue that is surely in the
  // middle of a write. The caller has to open the gate to let it move on.
  EXPECT_TRUE(kessa::testing::eventually([&] { return gate->waiting() == 1; }))
      << "the upload was not held";
  return gate;
}

// Makes a local edit that the service answers with a conflict, and returns the id of the change
// this blocks. The drive must be mounted and the file must exist.
kessa::Uuid ModelFixture::blockedWrite(KessaModel& model, const std::string& drive,
                                       const std::string& name) {
  service_->inject(kessa::testing::FaultPlan::kContentWrite,
                   kessa::testing::Fault::error(409, "The item changed on the server."));
  {
    // Opening for both reading and writing neither creates nor truncates, so only the first five
    // bytes change: "remote text" would become "LOCALe text". The inner block closes the file
    // before the wait begins, which sends the write on its way.
    std::fstream file(fs::path(*model.catalog.mountPath(drive)) / name,
                      std::ios::in | std::ios::out | std::ios::binary);
    file.write("LOCAL", 5);
  }
  std::optional<kessa::Uuid> blocked;
  EXPECT_TRUE(kessa::testing::eventually(
      [&] {
        await(model.refreshSavedChanges());
        for (const kessa::SavedDriveChanges& entry : model.saved.savedChanges.get()) {
          if (entry.id != drive || !entry.inspection) continue;
          for (const auto& change : entry.inspection->changes) {
            if (change.blocked) blocked = change.id;
          }
        }
        return blocked.has_value();
      },
      60));
  // After a timeout the failure is already recorded; a random id lets the caller carry on without
  // reading an empty optional.
  return blocked.value_or(kessa::Uuid::random());
}

}  // namespace varnex::testing
