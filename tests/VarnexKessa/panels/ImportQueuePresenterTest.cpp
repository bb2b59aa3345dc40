// The import panel's logic over the real import queue against the service double: a folder of
// three files imported, a pause and a resume, a 503 on content writes and the connection lost and
// back, a cancel whose cleanup waits, Clear finished, the bar held at 0.99 while the last request
// of a whole file runs, and the rules that open the panel. The queue sleeps on a clock of the
// test's, so finished jobs stay listed until the test clears them. Every change reaches the
// panel through the main executor (asserted), never on the queue's threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "VarnexKessa/app/DateText.h"
#include "VarnexKessa/panels/ImportQueuePresenter.h"
#include "tests/VarnexKessa/model/ModelFixture.h"
#include "tests/service/FaultGate.h"
#include "tests/support/BytePattern.h"
#include "tests/support/Files.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using Button = ImportQueueTexts::Button;
using Row = ImportJobList::Row;
using kessa::testing::Fault;
using kessa::testing::FaultPlan;

// Each test drives the real queue and reads the panel that was built over the same model. The
// queue works on its own threads while the panel changes only as the main loop runs, so a test
// puts its faults in place, enqueues a job, and then waits with runUntil or one of the helpers
// below before it checks a row. Reading straight after a press or an import could still find the
// old state.
class ImportQueuePresenterTest : public testing::ModelFixture {
 protected:
  ImportQueuePresenterTest() : ModelFixture("/proc/self/mountinfo", true) {}

  void SetUp() override {
    ModelFixture::SetUp();
    // A skip in the base SetUp returns only from that method, so it has to be asked about here.
    // The model and the panel then stay null, which TearDown copes with, as gtest still calls it.
    if (IsSkipped()) return;
    model_ = makeModel();
    model_->catalog.mountAvailable.set(false);
    connect(*model_);
    drive_ = driveIds_[0];
    // The callback records the thread of every change for the check in TearDown. Locale and zone
    // are fixed so that the times in the rows do not depend on the machine.
    panel_ = std::make_unique<ImportQueuePresenter>(
        *model_, [this] { calledOn_.push_back(std::this_thread::get_id()); },
        ImportQueueTexts::Where{"en_US", "UTC"});
  }
  void TearDown() override {
    // The panel was built over the model, so it has to go first. The threads are checked once it
    // is gone, when its last callback has been recorded, and the test that drops both itself
    // passes through here with null pointers.
    panel_.reset();
    for (const std::thread::id thread : calledOn_) EXPECT_EQ(thread, main_);
    model_.reset();
  }

  fs::path file(const std::string& relative, std::int64_t size) {
    const fs::path path = folder_.path() / "src" / relative;
    fs::create_directories(path.parent_path());
    const kessa::Bytes content = kessa::testing::pattern(0, size);
    kessa::testing::writeFile(path, std::string(content.begin(), content.end()), 0644);
    return path;
  }
  void import(const fs::path& item) {
    // This only enqueues; nothing is shown until the main loop runs. The client is dereferenced
    // without a check, so the model must be connected, as SetUp leaves it.
    model_->imports().enqueue({item}, drive_, "/", *model_->session.importClient());
  }
  const std::vector<Row>& rows() const { return panel_->jobs().rows(); }
  // Runs the main loop until the newest row satisfies `test`.
  bool untilNewest(const std::function<bool(const Row&)>& test) {
    // The list is empty until the first job reaches the panel, so front() must wait for a row. The
    // condition is also met at once if the row already satisfies it, so a test with an older job
    // must first wait for the new row.
    return runUntil([&] { return !rows().empty() && test(rows().front()); });
  }
  bool untilStatus(const std::string& start) {
    // A prefix is enough, because what follows may be a size or a time that the test cannot know
    // beforehand. Where the whole text matters, the test compares it after the wait.
    return untilNewest([&](const Row& row) { return row.status.starts_with(start); });
  }
  // The panel lists the newest job first, while this takes the last one of the queue. The tests
  // that call it hold a single job, so it is the one in the front row.
  kessa::ImportJob newestJob() const { return model_->imports().jobs().back(); }

  const std::thread::id main_ = std::this_thread::get_id();
  std::vector<std::thread::id> calledOn_;
  std::unique_ptr<KessaModel> model_;
  std::string drive_;
  std::unique_ptr<ImportQueuePresenter> panel_;
};

TEST_F(ImportQueuePresenterTest, AFolderOfThreeFilesImportsAndAGrowingListOpensThePanelAgain) {
  EXPECT_FALSE(panel_->state().visible);
  EXPECT_FALSE(panel_->state().expanded);
  file("trip/a.jpg", 1000);
  file("trip/b.jpg", 2000);
  file("trip/c.jpg", 3000);
  import(folder_.path() / "src" / "trip");
  ASSERT_TRUE(runUntil([&] { return panel_->state().visible; }));
  // The first job opens the panel.
  EXPECT_TRUE(panel_->state().expanded);
  EXPECT_EQ(rows().front().name, "trip");

  ASSERT_TRUE(untilStatus("Complete"));
  // The folder is one job with one row, and its size is the sum of its files: 1,000 + 2,000 +
  // 3,000 = 6,000 bytes, written as 6.0 kB since a kB is 1,000 bytes.
  EXPECT_EQ(rows().front().status, "Complete \u00b7 6.0 kB");
  EXPECT_EQ(rows().front().icon, ImportJobList::Icon::complete);
  // A complete row has no bar at all, although ImportQueueTexts::fraction gives 1 for such a job.
  EXPECT_EQ(rows().front().fraction, std::nullopt);
  EXPECT_TRUE(rows().front().buttons.empty());
  EXPECT_EQ(panel_->state().title, "Imports");
  EXPECT_EQ(panel_->state().detail, "1 complete");
  EXPECT_TRUE(panel_->state().clearFinished);
  EXPECT_FALSE(panel_->state().cancelAll);
  // The row repeats what the queue reports, so the files are also looked up at the service. They
  // lie under the folder's own name, below the root they were imported to.
  for (const char* name : {"/trip/a.jpg", "/trip/b.jpg", "/trip/c.jpg"})
    EXPECT_NO_THROW(service_->model().entry(drive_, name)) << name;

  // Collapsed by hand, then a second import: the longer list opens it, the newest on top.
  panel_->toggle();
  EXPECT_FALSE(panel_->state().expanded);
  EXPECT_FALSE(panel_->state().clearFinished);
  EXPECT_EQ(panel_->state().headerName, "Imports, 1 complete, expand");
  import(file("late.txt", 10));
  // The wait for the second row must come before the one for "Complete", which the finished first
  // job would otherwise satisfy at once.
  ASSERT_TRUE(runUntil([&] { return rows().size() == 2; }));
  EXPECT_TRUE(panel_->state().expanded);
  EXPECT_EQ(rows().front().name, "late.txt");
  ASSERT_TRUE(untilStatus("Complete"));
  EXPECT_EQ(panel_->state().detail, "2 complete");

  // Clear finished empties the list; the panel goes, and comes back open with the next job.
  panel_->toggle();
  // The panel is collapsed at this point, and clearing works all the same. Collapsing it also
  // gives the last check its meaning: a panel left open would be expanded with the next job in
  // either case.
  panel_->clearFinished();
  ASSERT_TRUE(runUntil([&] { return !panel_->state().visible; }));
  EXPECT_EQ(panel_->jobs().rowCount(), 0);
  import(file("again.txt", 10));
  ASSERT_TRUE(runUntil([&] { return panel_->state().visible; }));
  EXPECT_TRUE(panel_->state().expanded);
}

TEST_F(ImportQueuePresenterTest, AJobPausesAfterItsRequestAndResumes) {
  auto gate = std::make_shared<kessa::testing::FaultGate>();
  // The fault goes in before the import, since the queue's threads could otherwise send the write
  // first. It is not repeated, so one write is held and those after the resume go through.
  service_->inject(FaultPlan::kContentWrite, Fault::heldAt(gate));
  import(file("big.bin", 100000));
  ASSERT_TRUE(runUntil([&] { return gate->waiting() > 0; }));
  // A request waiting at the gate does not mean that the panel knows of it: the row may still say
  // "Queued" until the main loop has delivered the change.
  ASSERT_TRUE(untilNewest([](const Row& row) { return !row.status.starts_with("Queued"); }));
  EXPECT_EQ(rows().front().buttons, (std::vector<Button>{Button::pause, Button::cancel}));
  EXPECT_EQ(panel_->state().title, "Importing");

  panel_->press(rows().front().id, Button::pause);
  // Pausing does not break off the request under way. The gate keeps that request open, so the job
  // cannot slip on to "Paused" before the row and its only button are checked.
  ASSERT_TRUE(untilStatus("Pausing after current request"));
  EXPECT_EQ(rows().front().buttons, (std::vector<Button>{Button::cancel}));
  gate->open();
  ASSERT_TRUE(untilStatus("Paused \u00b7 "));
  EXPECT_EQ(rows().front().buttons, (std::vector<Button>{Button::resume, Button::cancel}));
  EXPECT_EQ(panel_->state().title, "Imports paused");
  EXPECT_EQ(panel_->state().detail, "1 paused");

  panel_->press(rows().front().id, Button::resume);
  ASSERT_TRUE(untilStatus("Complete"));
  // The total is still the file's 100,000 bytes: what was sent before the pause is not counted
  // twice.
  EXPECT_EQ(rows().front().status, "Complete \u00b7 100.0 kB");
}

TEST_F(ImportQueuePresenterTest, AModelThatGoesWhileAJobSendsEndsTheJobFirstAndKeepsItPaused) {
  // Held as the file's metadata is saved, whose answer the connection's caches take in.
  auto gate = std::make_shared<kessa::testing::FaultGate>();
  service_->inject(FaultPlan::procedure("metadata"), Fault::heldAt(gate));
  import(file("late.bin", 1000));
  ASSERT_TRUE(runUntil([&] { return gate->waiting() > 0; }));
  // The gate opens only after the model has gone, so the job has to end while its request is still
  // unanswered. Opened earlier, the request could finish and the job complete instead of being
  // kept as paused.
  panel_.reset();
  model_.reset();
  gate->open();
  // The queue belongs to the fixture and outlives the model, so the job can be read from it
  // between the two models.
  ASSERT_EQ(imports_.jobs().size(), 1u);
  EXPECT_EQ(imports_.jobs().front().state, kessa::ImportJob::State::paused);

  model_ = makeModel();
  model_->catalog.mountAvailable.set(false);
  connect(*model_);
  ASSERT_EQ(model_->imports().jobs().size(), 1u);
  // The new model finds the paused job in the same queue, and the test resumes it by hand. No
  // panel exists any more, so the wait below reads the queue's jobs themselves.
  model_->imports().resume(model_->imports().jobs().front().id);
  EXPECT_TRUE(runUntil([&] {
    return !model_->imports().jobs().empty() &&
           model_->imports().jobs().front().state == kessa::ImportJob::State::complete;
  }));
}

TEST_F(ImportQueuePresenterTest, A503WaitsToRetryAndACancelWhileItWaitsCleansUpLater) {
  service_->inject(FaultPlan::kContentWrite, Fault::error(503, "Try later."));
  import(file("report.pdf", 5000));
  ASSERT_TRUE(untilStatus("Will retry"));
  EXPECT_EQ(panel_->state().title, "Imports waiting to retry");
  kessa::ImportJob job = newestJob();
  ASSERT_TRUE(job.retry);
  // The time of the next attempt is known only from the job, so the expected text is built from
  // it, with the same locale and zone as the panel's.
  EXPECT_EQ(
      rows().front().status,
      "Will retry at " + DateText::timeOfDay(job.retry->nextAttempt.unixSeconds(), "en_US", "UTC"));
  EXPECT_EQ(rows().front().buttons, (std::vector<Button>{Button::pause, Button::cancel}));

  // The connection goes and comes back, to content writes that still fail and a removal of what
  // was staged that fails too.
  paths_.post(false);
  ASSERT_TRUE(runUntil([&] { return panel_->state().title == "Waiting for connection"; }));
  EXPECT_EQ(rows().front().status, "Waiting for connection \u00b7 0 bytes saved");
  // These faults are set while the connection is gone, so that the first request after its return
  // already meets them. They repeat because a single refusal would let the next attempt succeed,
  // and the job would no longer be waiting when Cancel is pressed, or its cleanup would finish.
  for (const char* action : {"delete", "trash"})
    service_->inject(FaultPlan::procedure(action),
                     Fault::error(503, "Try later.").repeated(Fault::kEveryTime));
  service_->inject(FaultPlan::kContentWrite,
                   Fault::error(503, "Try later.").repeated(Fault::kEveryTime));
  paths_.post(true);
  ASSERT_TRUE(runUntil([&] { return panel_->state().title != "Waiting for connection"; }));
  ASSERT_TRUE(untilStatus("Will retry"));

  // A cancel while it waits: the removal meets a 503 and waits to clean up.
  panel_->press(rows().front().id, Button::cancel);
  ASSERT_TRUE(untilStatus("Cleanup will retry at "));
  EXPECT_TRUE(newestJob().cancellationRequested);
}

TEST_F(ImportQueuePresenterTest, TheBarHoldsAt99UntilTheJobCompletes) {
  // Held after the content: all 1,000 bytes are confirmed while the file's metadata is saved.
  auto gate = std::make_shared<kessa::testing::FaultGate>();
  service_->inject(FaultPlan::procedure("metadata"), Fault::heldAt(gate));
  import(file("exact.bin", 1000));
  ASSERT_TRUE(runUntil([&] { return gate->waiting() > 0; }));
  // The queue tells of the metadata request once it is out.
  ASSERT_TRUE(
      runUntil([&] { return panel_->state().detail == "1.0 kB of 1.0 kB \u00b7 Saving\u2026"; }));
  // With every byte confirmed the row speaks of saving. One byte less, as with 999 of 1,000 in the
  // table further down, reads "Preparing next part…" instead.
  EXPECT_EQ(rows().front().status, "Saving to your Kessa\u2026");
  EXPECT_EQ(newestJob().progress.bytes, 1000);
  EXPECT_FALSE(newestJob().progress.complete);
  EXPECT_EQ(rows().front().fraction, 0.99);
  gate->open();
  ASSERT_TRUE(untilStatus("Complete"));
  EXPECT_EQ(rows().front().fraction, std::nullopt);
}

TEST_F(ImportQueuePresenterTest, AFailedJobNeedsAttentionAndRetries) {
  // A 403 stops the job at once, where the 503 above made it wait and try again by itself. The
  // fault is used up by this one write, so the retry by hand succeeds.
  service_->inject(FaultPlan::kContentWrite, Fault::error(403, "Not allowed."));
  import(file("refused.txt", 10));
  ASSERT_TRUE(untilStatus("Stopped"));
  const Row& failed = rows().front();
  EXPECT_EQ(failed.status, "Stopped \u00b7 0 bytes saved");
  EXPECT_EQ(failed.icon, ImportJobList::Icon::failed);
  EXPECT_TRUE(failed.error);
  EXPECT_TRUE(failed.errorDanger);
  EXPECT_EQ(failed.buttons, (std::vector<Button>{Button::retry, Button::cancel}));
  EXPECT_EQ(panel_->state().title, "Import needs attention");
  EXPECT_EQ(panel_->state().detail, "1 need attention");

  panel_->press(failed.id, Button::retry);
  ASSERT_TRUE(untilStatus("Complete"));
  EXPECT_EQ(rows().front().error, std::nullopt);
}

// The words over jobs as the queue holds them, for the states a running queue passes too quickly
// to catch.
kessa::ImportJob job(kessa::ImportJob::State state, std::int64_t bytes = 0,
                     std::int64_t total = 1000, bool prepared = true) {
  // Unless told otherwise, a job is scanned and has 1,000 bytes in total. progress.complete stays
  // unset even for State::complete, so a case that needs the full bar has to set it.
  kessa::ImportJob made;
  made.id = kessa::Uuid::random();
  made.name = "x";
  made.state = state;
  made.progress.bytes = bytes;
  made.progress.totalBytes = total;
  made.progress.prepared = prepared;
  return made;
}

TEST(ImportQueueTextsTest, TitleAndDetailTakeEveryJob) {
  using S = kessa::ImportJob::State;
  kessa::ImportJob fast = job(S::uploading, 500, 1000);
  fast.bytesPerSecond = 2000;
  struct Case {
    const char* what;
    std::vector<kessa::ImportJob> jobs;
    bool connection;
    std::string title, detail;
  };
  // The order of precedence shows in the pairs: a failed job gives the title before a paused one,
  // and an upload before a waiting one. Cancelled jobs are not counted, so one alone reads "0
  // complete". Sizes are summed over the jobs, 1,000 + 1,000 giving 2.0 kB, but as soon as one job
  // is unscanned the detail counts jobs instead, the scanned one among the three included.
  const Case cases[] = {
      {"one complete, two cancelled",
       {job(S::complete), job(S::cancelled), job(S::cancelled)},
       true,
       "Imports",
       "1 complete"},
      {"only cancelled", {job(S::cancelled)}, true, "Imports", "0 complete"},
      {"paused and failed",
       {job(S::paused), job(S::failed)},
       true,
       "Import needs attention",
       "1 paused \u00b7 1 need attention"},
      {"two paused", {job(S::paused), job(S::paused)}, true, "Imports paused", "2 paused"},
      {"waiting and queued, offline",
       {job(S::waiting), job(S::queued)},
       false,
       "Waiting for connection",
       "0 bytes of 2.0 kB"},
      {"waiting and queued",
       {job(S::waiting), job(S::queued)},
       true,
       "Imports waiting to retry",
       "0 bytes of 2.0 kB"},
      {"waiting beside an upload",
       {job(S::waiting), job(S::uploading)},
       true,
       "Importing",
       "0 bytes of 2.0 kB"},
      {"one being scanned",
       {job(S::preparing, 0, 0, false)},
       true,
       "Importing",
       "Preparing 1 item\u2026"},
      {"three being scanned",
       {job(S::queued, 5, 9, false), job(S::queued), job(S::preparing, 0, 0, false)},
       true,
       "Importing",
       "Preparing 3 items\u2026"},
      {"a rate", {fast}, true, "Importing", "500 bytes of 1.0 kB \u00b7 2.0 kB/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ImportQueueTexts::title(c.jobs, c.connection), c.title);
    EXPECT_EQ(ImportQueueTexts::detail(c.jobs, std::nullopt), c.detail);
  }
}

TEST(ImportQueueTextsTest, StatusFractionAndButtonsOfEachState) {
  using S = kessa::ImportJob::State;
  const ImportQueueTexts::Where utc{"en_US", "UTC"};
  kessa::ImportJob retrying = job(S::waiting, 300);
  // The moment is 66,785 seconds into its UTC day, which is 18 hours, 33 minutes and 5 seconds,
  // hence 6:33:05 PM in the table.
  retrying.retry = kessa::ImportRetryState{
      .attempt = 1, .nextAttempt = kessa::Date::fromUnixSeconds(1797532385), .notBefore = {}};
  // Cleanup differs from the retrying job by the cancellation flag alone, which turns "Will retry"
  // into "Cleanup will retry" and keeps the time. Without a retry state, as in cleanupSoon, there
  // is no time to give and the text ends in "shortly".
  kessa::ImportJob cleanup = retrying;
  cleanup.cancellationRequested = true;
  kessa::ImportJob cleanupSoon = job(S::waiting);
  cleanupSoon.cancellationRequested = true;
  kessa::ImportJob complete = job(S::complete, 1000);
  // The flag lets the fraction reach 1. The uploading case has the same 1,000 of 1,000 bytes
  // without it and is held at 0.99.
  complete.progress.complete = true;
  struct Case {
    kessa::ImportJob job;
    bool connection;
    std::string status;
    double fraction;
    std::vector<Button> buttons;
  };
  using B = Button;
  // The fraction is bytes over total, so 40 of 1,000 gives 0.04, while 999 of 1,000 is cut from
  // 0.999 to 0.99. A total of zero, as while preparing, gives 0 rather than a division by zero.
  // Losing the connection changes the words of a waiting job but not its buttons, and a job that
  // is cancelling, complete or cancelled offers none.
  const Case cases[] = {
      {job(S::queued), true, "Queued", 0, {B::pause, B::cancel}},
      {job(S::preparing, 0, 0), true, "Preparing\u2026", 0, {B::pause, B::cancel}},
      {job(S::uploading, 999), true, "Preparing next part\u2026", 0.99, {B::pause, B::cancel}},
      {job(S::uploading, 1000), true, "Saving to your Kessa\u2026", 0.99, {B::pause, B::cancel}},
      {job(S::pausing, 250), true, "Pausing after current request\u2026", 0.25, {B::cancel}},
      {job(S::paused, 250), true, "Paused \u00b7 250 bytes saved", 0.25, {B::resume, B::cancel}},
      {job(S::waiting, 300),
       false,
       "Waiting for connection \u00b7 300 bytes saved",
       0.3,
       {B::pause, B::cancel}},
      {job(S::waiting), true, "Will retry shortly", 0, {B::pause, B::cancel}},
      {retrying, true, "Will retry at 6:33:05\u202fPM", 0.3, {B::pause, B::cancel}},
      {cleanup, true, "Cleanup will retry at 6:33:05\u202fPM", 0.3, {B::pause, B::cancel}},
      {cleanupSoon, true, "Cleanup will retry shortly", 0, {B::pause, B::cancel}},
      {job(S::cancelling), true, "Removing unfinished import\u2026", 0, {}},
      {job(S::failed, 40), true, "Stopped \u00b7 40 bytes saved", 0.04, {B::retry, B::cancel}},
      {complete, true, "Complete \u00b7 1.0 kB", 1, {}},
      {job(S::cancelled), true, "Cancelled", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(ImportQueueTexts::status(c.job, std::nullopt, c.connection, utc), c.status);
    // Fractions such as 0.3 come out of a division, so they are compared with a tolerance for
    // rounding.
    EXPECT_DOUBLE_EQ(ImportQueueTexts::fraction(c.job, std::nullopt), c.fraction);
    EXPECT_EQ(ImportQueueTexts::buttons(c.job), c.buttons);
  }
}

}  // namespace
}  // namespace varnex
