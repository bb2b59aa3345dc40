// The cloud search over the service double's two drives ("Work" and "Photos") through the real
// client and saved-changes store: a burst of keystrokes reaches the service once per drive, a
// failing drive is named in the notice and keeps or loses its local rows by status, a new
// connection drops the rows and every late answer of the old one, and the trash lists every
// drive's deleted files but the upload temporaries.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>

#include "tests/VarnexKessa/launcher/LauncherFixture.h"
#include "tests/support/Eventually.h"

namespace varnex {
namespace {

using kessa::testing::Fault;
using kessa::testing::FaultGate;
using kessa::testing::FaultPlan;

// The seeded names make the query "plan" match one entry in each drive: the file "plan.txt" in
// Work and the folder "plans" in Photos. "notes.txt" does not match, so it stays out of those
// results and serves the trash test instead.
class CloudSearchTest : public testing::LauncherFixture {
 protected:
  void SetUp() override {
    LauncherFixture::SetUp();
    // A skip in the base SetUp returns only from that function, so this one has to stop by itself
    // before it uses the service.
    if (IsSkipped()) return;
    // Any drive not named "Work" lands in photos_, so this relies on the service double having
    // just these two drives.
    for (const std::string& id : driveIds_) (driveNames_[id] == "Work" ? work_ : photos_) = id;
    service_->model().addFile(work_, "/plan.txt", kessa::bytesOf("plan"));
    service_->model().addFile(work_, "/notes.txt", kessa::bytesOf("notes"));
    service_->model().addFolder(photos_, "/plans");
  }
  // The real searches, or `cached` for what this computer knows.
  LauncherSources sources(LauncherSources::CachedSearch cached = {}) {
    LauncherSources made = LauncherSources::overSavedChanges(model_->savedChangesStore());
    // An empty function tests false, so the default argument leaves the store's own cached search
    // in place.
    if (cached) made.cachedSearch = std::move(cached);
    return made;
  }
  // Work's local knowledge: "plan.txt" under a local inode.
  LauncherSources::CachedSearch knownPlan() {
    // The drive id is captured by value, so the returned function does not depend on the fixture's
    // member.
    return [work = work_](kessa::KessaClient&, const std::string& drive, const std::string&,
                          std::stop_token) -> std::optional<kessa::DriveSearchResults> {
      // No value for Photos, so only Work has a row before the service answers.
      if (drive != work) return std::nullopt;
      return kessa::DriveSearchResults{.entries = {entryOf(work, "/plan.txt", "local-plan")},
                                       .pendingInodes = {},
                                       .cachedOnly = true};
    };
  }
  // The title and kind of the cloud rows as a set, so a test need not know their order. Rows from
  // the cached search count too: they have the kind "Cached" until the service's answer makes it
  // "Cloud".
  std::set<std::pair<std::string, std::string>> rows() const {
    std::set<std::pair<std::string, std::string>> out;
    for (const SearchResult& row : launcher_->results.get())
      if (row.cloud()) out.emplace(row.title, row.kind);
    return out;
  }
  std::string work_, photos_;
};

TEST_F(CloudSearchTest, ABurstOfKeystrokesAsksEachDriveOnceForTheLastText) {
  build({});
  connect(*model_);
  // build() has to come first although its launcher is replaced here: sources() takes the store
  // from model_, which build() creates.
  launcher_ = std::make_unique<LauncherPresenter>(*model_, executor_, *workers_, sources());
  // Drops whatever connecting logged, so the calls counted below come from typing alone.
  service_->clearLog();
  for (const char* text : {"p", "pl", "pla", "plan", "plan"}) {
    launcher_->setQuery(text);
    // Each step is shorter than the debounce and the next text follows it, so no list call may
    // have gone out by the end of the burst.
    executor_.advance(0.1);
  }
  EXPECT_TRUE(service_->log().calls("list").empty());
  settle();
  // A multiset keeps duplicates, so a second request to the same drive would fail the comparison
  // below; a set would hide it.
  std::multiset<std::string> asked;
  for (const auto& request : service_->log().calls("list")) {
    EXPECT_EQ(request.json()["query"], "plan");
    asked.insert(request.json()["drive"].get<std::string>());
  }
  EXPECT_EQ(asked, (std::multiset<std::string>{work_, photos_}));
  EXPECT_EQ(rows(), (std::set<std::pair<std::string, std::string>>{{"plan.txt", "Cloud"},
                                                                   {"plans", "Folder"}}));
  EXPECT_FALSE(launcher_->notice.get());
}

TEST_F(CloudSearchTest, AFailedDriveIsNamedAndKeepsItsLocalRowsUnlessRefused) {
  struct Case {
    int status;
    bool keepsLocal;
  };
  // Status 500 leaves the cached "plan.txt" on show, while the refusal 401 takes it away.
  for (const Case& c : {Case{500, true}, Case{401, false}}) {
    SCOPED_TRACE(c.status);
    // Work is asked first, so the one failing reply is Work's.
    auto workAnswered = std::make_shared<std::promise<void>>();
    // A shared future can be copied into the search function, which std::function requires. Both
    // ends are made anew for each case because a promise can be fulfilled only once.
    auto workDone = workAnswered->get_future().share();
    build({});
    connect(*model_);
    LauncherSources made = sources(knownPlan());
    // The capture copies the current searchFiles before the assignment replaces it, so the wrapper
    // calls the real search and not itself.
    made.searchFiles = [search = made.searchFiles, work = work_, workAnswered, workDone](
                           kessa::KessaClient& client, const std::string& drive,
                           const std::string& query, std::stop_token stop) {
      if (drive != work) {
        workDone.wait();
        return search(client, drive, query, stop);
      }
      // The destructor signals on every way out, also when the failing search throws, so Photos is
      // not left waiting. It runs after the search has ended, when Work has already had its reply.
      struct Signal {
        std::shared_ptr<std::promise<void>> done;
        ~Signal() { done->set_value(); }
      } signal{workAnswered};
      return search(client, drive, query, stop);
    };
    launcher_ = std::make_unique<LauncherPresenter>(*model_, executor_, *workers_, made);
    // Injected after connecting, so that no list call made while connecting can use up the fault.
    service_->inject(FaultPlan::procedure("list"),
                     Fault::error(c.status, "The drive is unavailable."));
    launcher_->setQuery("plan");
    settle();
    EXPECT_EQ(launcher_->notice.get(), "Work: The drive is unavailable.");
    // Photos still answers in both cases, so its folder is expected whatever happens to Work.
    std::set<std::pair<std::string, std::string>> expected{{"plans", "Folder"}};
    if (c.keepsLocal) expected.emplace("plan.txt", "Cached");
    EXPECT_EQ(rows(), expected);
    // The launcher holds a reference to the model, so it goes first; otherwise the next build()
    // would replace the model under a live launcher.
    launcher_.reset();
    model_.reset();
  }
}

TEST_F(CloudSearchTest, ANewConnectionDropsTheRowsAtOnceAndIgnoresTheOldAnswers) {
  build({});
  connect(*model_);
  LauncherSources made = sources(knownPlan());
  auto started = std::make_shared<std::atomic<int>>(0);
  auto finished = std::make_shared<std::atomic<int>>(0);
  made.searchFiles = [search = made.searchFiles, started, finished](
                         kessa::KessaClient& client, const std::string& drive,
                         const std::string& query, std::stop_token stop) {
    ++*started;
    // Counts a search as finished whether it returns or throws.
    struct Count {
      std::shared_ptr<std::atomic<int>> count;
      ~Count() { ++*count; }
    } count{finished};
    return search(client, drive, query, stop);
  };
  launcher_ = std::make_unique<LauncherPresenter>(*model_, executor_, *workers_, made);
  auto gate = std::make_shared<FaultGate>();
  // One held reply for each drive, so neither can answer before the gate opens.
  service_->inject(FaultPlan::procedure("list"), Fault::heldAt(gate).repeated(2));
  service_->clearLog();

  launcher_->setQuery("plan");
  // With both replies held, only the cached search can supply this row.
  advanceUntil([&] { return !rows().empty(); });
  EXPECT_EQ(rows(), (std::set<std::pair<std::string, std::string>>{{"plan.txt", "Cached"}}));
  // Both searches must be under way on the old client before it is replaced, or there would be no
  // late answers to ignore.
  ASSERT_TRUE(runUntil([&] { return *started == 2; }));

  model_->session.client.set(services_.clients(ClientRequest{.endpoint = endpoint(),
                                                             .token = kToken,
                                                             .binding = std::nullopt,
                                                             .policyFile = model_->policyURL(),
                                                             .supportFolder = support_}));
  // Checked before the executor runs again, so setting the client must itself clear the rows.
  EXPECT_TRUE(rows().empty());
  gate->open();
  ASSERT_TRUE(kessa::testing::eventually([&] { return *finished == 2; }));
  // Gives anything the old searches posted its chance to run before the rows are checked again.
  executor_.runUntilIdle();
  EXPECT_TRUE(rows().empty());

  // The search runs again over the new connection.
  settle();
  EXPECT_EQ(rows(), (std::set<std::pair<std::string, std::string>>{{"plan.txt", "Cloud"},
                                                                   {"plans", "Folder"}}));
}

TEST_F(CloudSearchTest, TheTrashListsEveryDrivesDeletedFilesButUploadTemporaries) {
  // Deletes straight in the service's model, passing the entry's current head as the expected one.
  const auto remove = [&](const std::string& drive, const std::string& path) {
    const kessa::Json entry = service_->model().entry(drive, path);
    service_->model().call(
        "delete", {{"drive", drive}, {"path", path}, {"expected", entry["head"]}}, kToken, {});
  };
  service_->model().addFile(photos_, "/old beach.jpg", kessa::bytesOf("jpg"));
  service_->model().addFile(photos_, "/.varnex-upload-4f2a", kessa::bytesOf("partial"));
  remove(work_, "/notes.txt");
  remove(photos_, "/old beach.jpg");
  // Deleted like the other two, so only its name can keep it out of the list.
  remove(photos_, "/.varnex-upload-4f2a");
  build({});
  connect(*model_);
  launcher_ = std::make_unique<LauncherPresenter>(*model_, executor_, *workers_, sources());

  // Typed first so that the check below can show that entering the trash clears the query.
  launcher_->setQuery("deleted");
  launcher_->activate(SearchResult::commandRow(LauncherCommand::trash));
  EXPECT_EQ(launcher_->mode.get(), LauncherMode::trash);
  EXPECT_EQ(launcher_->query.get(), "");
  settle();
  EXPECT_EQ(rows(), (std::set<std::pair<std::string, std::string>>{{"notes.txt", "Cloud"},
                                                                   {"old beach.jpg", "Cloud"}}));
  // A deleted file opens its history, not the file.
  launcher_->activate(launcher_->results.get().front());
  ASSERT_TRUE(launcher_->history.get());
  EXPECT_EQ(dismissed_, 0);

  // The text now filters the trash, ignoring case: "BEACH" keeps "old beach.jpg" and drops
  // "notes.txt".
  launcher_->setQuery("BEACH");
  settle();
  EXPECT_EQ(rows(), (std::set<std::pair<std::string, std::string>>{{"old beach.jpg", "Cloud"}}));
}

}  // namespace
}  // namespace varnex
