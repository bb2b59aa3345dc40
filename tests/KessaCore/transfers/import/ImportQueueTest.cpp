// The import queue against real archives and the service double over HTTP: the life of a job,
// retries and holds, pause and quitting, the network path, many jobs at once, and the guards of
// the account binding. Time that the queue waits on (wakes, dismissals) is a stepped clock.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <set>

#include "KessaCore/client/journal/CloudImportClient.h"
#include "KessaCore/client/journal/CloudJournalTransport.h"
#include "KessaCore/transfers/import/ImportQueue.h"
#include "tests/support/BytePattern.h"
#include "tests/support/Eventually.h"
#include "tests/support/Failures.h"
#include "tests/support/FaultInjectingVfs.h"
#include "tests/support/Files.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ManualPathMonitor.h"
#include "tests/support/RawDatabase.h"
#include "tests/support/ServiceHarness.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;
using State = ImportJob::State;
using testing::Fault;
using testing::FaultPlan;
using testing::RecordedRequest;

// Large sources are sized in this unit so that their content goes out in several writes.
constexpr std::int64_t kMiB = 1048576;

// The client's own transport, counting requests in flight and letting a test act inside one.
class WatchedTransport : public JournalTransport {
 public:
  explicit WatchedTransport(KessaClient& client) : inner_(client) {}

  // Both checks go straight to the inner transport. They are not counted in `most` and don't use
  // up the action set for the next reply.
  void verifySupport(std::stop_token stop) override { inner_.verifySupport(stop); }
  void verifyModificationTimes(std::stop_token stop) override {
    inner_.verifyModificationTimes(stop);
  }
  // Both forms of `execute` have to go through `watched`, or requests sent by the other form would
  // be missing from the count.
  Bytes execute(const JournalRequest& request, std::stop_token stop) override {
    return watched([&] { return inner_.execute(request, stop); });
  }
  Bytes execute(const JournalRequest& request, const UploadObserver& onUpload,
                std::stop_token stop) override {
    return watched([&] { return inner_.execute(request, onUpload, stop); });
  }

  int most() const { return most_; }
  // Runs once, inside the next request, after its reply came.
  void afterNextReply(std::function<void()> action) {
    std::lock_guard lock(mutex_);
    afterReply_ = std::move(action);
  }

 private:
  template <class Body>
  Bytes watched(Body body) {
    // Raises the recorded maximum without a lock. When the exchange fails, `seen` is reloaded with
    // the current maximum, so the loop ends once another thread has stored a value at least as
    // high.
    const int now = ++inFlight_;
    int seen = most_;
    while (now > seen && !most_.compare_exchange_weak(seen, now)) {
    }
    // Counts the request out when the scope ends, also when `body` throws. It lives until after
    // the action has run, so a request still counts as in flight while the test acts inside it.
    struct Leave {
      std::atomic<int>& count;
      ~Leave() { --count; }
    } leave{inFlight_};
    // If this throws, the action stays in place and waits for a later request that does get its
    // reply.
    Bytes reply = body();
    std::function<void()> action;
    {
      std::lock_guard lock(mutex_);
      // The swap empties the member under the lock, so of several requests just one gets the
      // action. It runs after the lock is released, which lets it set the next action without
      // locking the mutex twice.
      action.swap(afterReply_);
    }
    if (action) action();
    return reply;
  }

  CloudJournalTransport inner_;
  std::atomic<int> inFlight_ = 0;
  std::atomic<int> most_ = 0;
  std::mutex mutex_;
  std::function<void()> afterReply_;
};

// Holds the service double, the client, the stepped clock and the network switch, and records what
// a queue reports. Queues are created inside the tests, so they are destroyed before these
// members, which their callbacks reach through `this`.
class ImportQueueTest : public ::testing::Test {
 protected:
  ImportQueueTest() {
    drive_ = service().model().addDrive("Drive");
    service().model().addFolder(drive_, "/in");
  }

  testing::TestService& service() { return harness_.service(); }
  fs::path imports() const { return harness_.folder() / "Imports"; }
  // Sources live beside the "Imports" folder and not in it, so the archive's own files are not
  // among the files imported.
  fs::path source(const std::string& relative) { return harness_.folder() / "src" / relative; }
  // Creates missing parent folders as well. The content is a fixed byte pattern of the given size,
  // 5 bytes unless a test needs more.
  fs::path file(const std::string& relative, std::int64_t size = 5) {
    const fs::path path = source(relative);
    fs::create_directories(path.parent_path());
    const Bytes content = testing::pattern(0, size);
    testing::writeFile(path, std::string(content.begin(), content.end()), 0644);
    return path;
  }

  // The watched transport is passed just on request; otherwise the option is null. The queue comes
  // back without an archive, as `configure` has not been called yet, which one test below uses on
  // purpose.
  std::unique_ptr<ImportQueue> makeQueue(bool watched = false) {
    auto queue = std::make_unique<ImportQueue>(
        ImportQueue::Options{.clock = &clock_,
                             .transport = watched ? transport_ : nullptr,
                             .monitors = network_.factory()});
    // Callbacks may come from the queue's own threads, so each takes the mutex before it touches
    // the fixture's records.
    queue->setOnError([this](const std::string& text) {
      std::lock_guard lock(mutex_);
      errors_.push_back(text);
    });
    queue->setOnPublish([this](const std::string& drive) {
      std::lock_guard lock(mutex_);
      published_.push_back(drive);
    });
    queue->setOnJobs([this](const std::vector<ImportJob>& jobs) {
      std::lock_guard lock(mutex_);
      int preparing = 0;
      for (const ImportJob& job : jobs) {
        // A state is added only when it differs from the last one recorded. Repeated reports of
        // the same state, such as progress during an upload, thus leave a single step in the
        // trace.
        auto& states = trace_[job.id];
        if (states.empty() || states.back() != job.state) states.push_back(job.state);
        if (job.state == State::preparing) ++preparing;
      }
      // Takes the number of scans within one report, so the highest value is a true count of jobs
      // preparing at the same moment.
      mostPreparing_ = std::max(mostPreparing_, preparing);
    });
    return queue;
  }
  // Callbacks are set before the archive is opened, so that reports made while configuring are
  // recorded too.
  std::unique_ptr<ImportQueue> configured(bool watched = false) {
    auto queue = makeQueue(watched);
    queue->configure(imports(), importClient_);
    return queue;
  }

  static ImportJob only(const ImportQueue& queue) {
    const auto jobs = queue.jobs();
    EXPECT_EQ(jobs.size(), 1u);
    // The expectation above doesn't stop the test, so an empty list has to be handled here. A
    // default job is returned instead of reading the front of an empty vector.
    return jobs.empty() ? ImportJob{} : jobs.front();
  }
  // Waits until the first job satisfies `condition`.
  template <class Condition>
  bool waitForJob(const ImportQueue& queue, Condition condition, double seconds = 60) {
    // Polls until the condition holds or the time is up. These seconds are given to the polling
    // helper and have nothing to do with advancing the stepped clock.
    return testing::eventually(
        [&] {
          const auto jobs = queue.jobs();
          return !jobs.empty() && condition(jobs.front());
        },
        seconds);
  }
  bool waitForState(const ImportQueue& queue, State state) {
    return waitForJob(queue, [&](const ImportJob& job) { return job.state == state; });
  }
  std::vector<State> traceOf(const Uuid& id) {
    std::lock_guard lock(mutex_);
    // An id not seen yet gives an empty trace, which callers have to check before they ask for its
    // last state.
    return trace_[id];
  }
  std::vector<std::string> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  std::string archiveCount(const std::string& table) {
    // Reads the database through a connection of its own, so the result shows what is stored and
    // not what the queue holds in memory. The count comes back as text, hence comparisons with "1"
    // and "0".
    testing::RawDatabase raw(imports() / client_->journalIdentity("") / "journal.sqlite");
    return raw.text("SELECT count(*) FROM " + table);
  }
  bool exists(const std::string& path) {
    try {
      // The lookup throws when there is no such entry, and that is taken as the answer.
      service().model().entry(drive_, path);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  std::size_t requestCount() { return service().log().all().size(); }
  // "PUT <path> <offset>" of every content write.
  std::vector<std::string> writes() {
    std::vector<std::string> seen;
    for (const RecordedRequest& request : service().log().all()) {
      if (request.method == "PUT") {
        // Path and offset together identify one chunk, so a repeated string means that a chunk was
        // sent twice.
        seen.push_back(request.query().at("path") + " " + request.query().at("offset"));
      }
    }
    return seen;
  }
  // Advances the stepped clock once the queue sleeps on it.
  void advanceWhenAsleep(double seconds) {
    // A failed assertion leaves just this helper, not the test that called it. The message then
    // explains the failures that follow.
    ASSERT_TRUE(testing::eventually([&] { return clock_.sleepers() > 0; }))
        << "nothing sleeps on the clock";
    clock_.advance(seconds);
  }
  // Gives the stepped time on the same scale as the saved retry dates, so the two can be
  // subtracted.
  double now() const { return Date::fromUnixSeconds(clock_.wallSeconds()).sinceReferenceDate; }

  // The order of these members matters: the client is made from the harness, and the import client
  // and the transport refer to the client. They are built from top to bottom and destroyed the
  // other way round.
  testing::ServiceHarness harness_;
  testing::ManualClock clock_{testing::ManualClock::Sleeps::untilAdvanced};
  testing::ManualPathMonitor network_;
  std::unique_ptr<KessaClient> client_ = harness_.client();
  CloudImportClient importClient_{*client_};
  std::shared_ptr<WatchedTransport> transport_ = std::make_shared<WatchedTransport>(*client_);
  std::string drive_;

  // Guards the four records below, which the callbacks fill and the tests read.
  std::mutex mutex_;
  std::vector<std::string> errors_;
  std::vector<std::string> published_;
  std::map<Uuid, std::vector<State>> trace_;
  int mostPreparing_ = 0;
};

TEST_F(ImportQueueTest, AFolderImportGoesFromQueuedToCompleteAndLeavesTheListAfterThreeSeconds) {
  file("Photos/a.jpg");
  file("Photos/trip/b.jpg", 2 * kMiB);
  auto queue = configured();
  queue->enqueue({source("Photos")}, drive_, "/in", importClient_);
  ASSERT_TRUE(waitForState(*queue, State::complete));
  const ImportJob job = only(*queue);
  EXPECT_EQ(job.name, "Photos");
  EXPECT_EQ(job.progress.files, 2);
  // The 5 bytes of a.jpg and the 2 MiB of b.jpg.
  EXPECT_EQ(job.progress.bytes, 2 * kMiB + 5);
  EXPECT_EQ(job.bytesPerSecond, 0);
  EXPECT_FALSE(job.error);
  EXPECT_EQ(service().model().entry(drive_, "/in/Photos/trip/b.jpg")["size"], 2 * kMiB);

  // The job's state can be seen in the list before the callback has told of it, so the trace needs
  // a wait of its own.
  ASSERT_TRUE(testing::eventually([&] {
    const auto states = traceOf(job.id);
    return !states.empty() && states.back() == State::complete;
  }));
  const std::vector<State> trace = traceOf(job.id);
  // Queued appears twice: after its scan a job goes back in line and waits for its turn to upload.
  EXPECT_EQ(trace, (std::vector<State>{State::queued, State::preparing, State::queued,
                                       State::uploading, State::complete}));
  const auto publishedOnce = [&] {
    std::lock_guard lock(mutex_);
    return published_ == std::vector<std::string>{drive_};
  };
  EXPECT_TRUE(testing::eventually(publishedOnce));
  // The finished import stays in the archive for as long as it stays in the list.
  EXPECT_EQ(archiveCount("imports"), "1");

  // The dismissal sleeps 3 seconds on the clock: not a moment less.
  advanceWhenAsleep(2.9);
  EXPECT_EQ(queue->jobs().size(), 1u);
  // Completes the 3 seconds, 2.9 + 0.1. The job then leaves the list, and its nodes leave the
  // archive with it.
  clock_.advance(0.1);
  ASSERT_TRUE(testing::eventually([&] { return queue->jobs().empty(); }));
  EXPECT_EQ(archiveCount("imports"), "0");
  EXPECT_EQ(archiveCount("import_nodes"), "0");
  EXPECT_TRUE(publishedOnce());
  EXPECT_TRUE(errors().empty());
}

TEST_F(ImportQueueTest, ThreeUnavailableRepliesWaitTwoFourAndEightSecondsThenTheImportCompletes) {
  file("a.txt");
  // Three failures and then normal service, so the fourth attempt is the one that succeeds.
  service().inject(FaultPlan::procedure("create"),
                   Fault::error(503, "The service is busy.").repeated(3));
  auto queue = configured();
  queue->enqueue({source("a.txt")}, drive_, "/in", importClient_);

  for (const auto& [attempt, wait] :
       std::vector<std::pair<std::int64_t, double>>{{1, 2.0}, {2, 4.0}, {3, 8.0}}) {
    ASSERT_TRUE(waitForJob(*queue,
                           [&](const ImportJob& job) {
                             return job.state == State::waiting && job.retry &&
                                    job.retry->attempt == attempt;
                           }))
        << "attempt " << attempt;
    const ImportJob job = only(*queue);
    EXPECT_EQ(job.error, "The service is busy.");
    // The planned wait may be up to a tenth longer than its base, for example 8 to 8.8 seconds for
    // the third attempt. The test therefore steps by the real delay and not by the base.
    const double delay = job.retry->nextAttempt.sinceReferenceDate - now();
    EXPECT_GE(delay, wait) << "attempt " << attempt;
    EXPECT_LE(delay, wait * 1.1) << "attempt " << attempt;
    // The service sent no Retry-After, so the wait is the queue's own plan and sets no earliest
    // time.
    EXPECT_FALSE(job.retry->notBefore);
    const std::size_t before = service().log().calls("create").size();
    // Just before the wait is over nothing is sent.
    advanceWhenAsleep(delay - 0.01);
    EXPECT_EQ(service().log().calls("create").size(), before);
    // Together with the step before, this passes the planned time by 0.01 seconds. The next round
    // then expects the next attempt's failure.
    clock_.advance(0.02);
  }
  ASSERT_TRUE(waitForState(*queue, State::complete));
  EXPECT_FALSE(only(*queue).retry);
}

TEST_F(ImportQueueTest, RetryAfterHoldsEveryJobAndAHugeOneIsCappedAtAnHour) {
  file("a.txt");
  file("b.txt");
  service().inject(FaultPlan::procedure("create"),
                   Fault::error(503, "Slow down.").withRetryAfter("120"));
  auto queue = configured();
  queue->enqueue({source("a.txt")}, drive_, "/in", importClient_);
  ASSERT_TRUE(waitForState(*queue, State::waiting));
  // The stepped clock stands still between the failure and this reading, which is why the earliest
  // time can be compared with exactly 120 seconds more.
  const double failedAt = now();
  ASSERT_TRUE(only(*queue).retry->notBefore);
  EXPECT_DOUBLE_EQ(only(*queue).retry->notBefore->sinceReferenceDate, failedAt + 120);

  // Another job waits too: no request of any job before 120 seconds.
  const std::size_t before = requestCount();
  queue->enqueue({source("b.txt")}, drive_, "/in", importClient_);
  ASSERT_TRUE(testing::eventually([&] {
    const auto jobs = queue->jobs();
    return jobs.size() == 2 && jobs[1].state == State::waiting;
  }));
  advanceWhenAsleep(119.9);
  // Real time, to give a request sent too early the chance to show up in the log.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(requestCount(), before);
  // 119.9 + 0.1 reaches the 120 seconds, and both jobs go on without a further step.
  clock_.advance(0.1);
  ASSERT_TRUE(testing::eventually([&] {
    const auto jobs = queue->jobs();
    return jobs.size() == 2 && jobs[0].state == State::complete && jobs[1].state == State::complete;
  }));

  // 99999999999 seconds: held for an hour at most, and a cancel is not held by it.
  file("c.txt");
  service().inject(FaultPlan::procedure("create"),
                   Fault::error(503, "Slow down.").withRetryAfter("99999999999"));
  // Removes the two finished jobs, so that the new one is alone in the list, as `only` expects.
  queue->clearFinished();
  queue->enqueue({source("c.txt")}, drive_, "/in", importClient_);
  ASSERT_TRUE(waitForState(*queue, State::waiting));
  const ImportJob held = only(*queue);
  EXPECT_LE(held.retry->notBefore->sinceReferenceDate, now() + ImportQueue::kLongestHold);
  EXPECT_LE(held.retry->nextAttempt.sinceReferenceDate, now() + ImportQueue::kLongestHold);
  // The clock is not advanced after this, so the cancellation must get through while the hold is
  // still in force.
  queue->cancel(held.id);
  ASSERT_TRUE(waitForState(*queue, State::cancelled));
  EXPECT_FALSE(only(*queue).retry);
}

TEST_F(ImportQueueTest, APausedJobsRetryTimeHoldsNobodyAndFailuresInARowLengthenTheWait) {
  file("a.txt");
  file("b.txt");
  service().inject(FaultPlan::procedure("create"),
                   Fault::error(503, "Slow down.").withRetryAfter("600"));
  auto queue = configured();
  queue->enqueue({source("a.txt")}, drive_, "/in", importClient_);
  ASSERT_TRUE(waitForState(*queue, State::waiting));
  const Uuid a = only(*queue).id;
  EXPECT_EQ(only(*queue).retry->attempt, 1);
  // A waiting job has no request under way and is paused at once, without passing through pausing.
  queue->pause(a);
  EXPECT_EQ(only(*queue).state, State::paused);

  // The path coming back clears the queue's cooldown; the paused job's own not-before time
  // then holds no one.
  network_.post(false);
  network_.post(true);
  service().inject(FaultPlan::procedure("create"), Fault::error(503, "Busy."));
  queue->enqueue({source("b.txt")}, drive_, "/in", importClient_);
  ASSERT_TRUE(testing::eventually([&] {
    const auto jobs = queue->jobs();
    return jobs.size() == 2 && jobs[1].state == State::waiting && jobs[1].retry;
  }));
  // No success came between: the second job's first failure is the second attempt.
  const ImportJob b = queue->jobs()[1];
  // The count of failures belongs to the queue and not to the job: the first job's failure was
  // number one. The wait is therefore the 4 to 4.4 seconds of a second attempt.
  EXPECT_EQ(b.retry->attempt, 2);
  const double delay = b.retry->nextAttempt.sinceReferenceDate - now();
  EXPECT_GE(delay, 4);
  EXPECT_LE(delay, 4.4);
  advanceWhenAsleep(delay + 0.01);
  // Index 1 is the second job; the paused one keeps its place at the front.
  ASSERT_TRUE(testing::eventually([&] { return queue->jobs()[1].state == State::complete; }));
  // The paused job kept its plan and stays put until resumed.
  EXPECT_EQ(queue->jobs()[0].state, State::paused);
  EXPECT_TRUE(queue->jobs()[0].retry);
}

TEST_F(ImportQueueTest, AConflictFromTheServiceFailsTheJobWithItsMessage) {
  file("a.txt");
  // Unlike the 503 in the tests above, a 409 is not retried by the queue. The job fails at once
  // with no retry plan and waits for the user.
  service().inject(FaultPlan::procedure("create"), Fault::error(409, "The folder is being moved."));
  auto queue = configured();
  queue->enqueue({source("a.txt")}, drive_, "/in", importClient_);
  ASSERT_TRUE(waitForState(*queue, State::failed));
  EXPECT_EQ(only(*queue).error, "The folder is being moved.");
  EXPECT_FALSE(only(*queue).retry);

  // Retry puts it back in line; the next attempt succeeds.
  queue->resume(only(*queue).id);
  ASSERT_TRUE(waitForState(*queue, State::complete));
}

TEST_F(ImportQueueTest, PausingDuringAWriteWaitsForItAndASavedImportResumesWithoutResending) {
  file("big.bin", 6 * kMiB);
  auto gate = std::make_shared<testing::FaultGate>();
  // Holds the content write at the gate, so that the pause below arrives while that request is
  // certain to be under way.
  service().inject(FaultPlan::kContentWrite, Fault::heldAt(gate));
  auto queue = configured();
  queue->enqueue({source("big.bin")}, drive_, "/in", importClient_);
  ASSERT_TRUE(testing::eventually([&] { return gate->waiting() == 1; }));

  const Uuid id = only(*queue).id;
  queue->pause(id);
  EXPECT_EQ(only(*queue).state, State::pausing);
  EXPECT_EQ(only(*queue).bytesPerSecond, 0);
  // The job must still be pausing after some real time, as its write has not been answered yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(only(*queue).state, State::pausing);
  gate->open();
  ASSERT_TRUE(waitForState(*queue, State::paused));
  // The held write is counted once its reply is in: 1 of 6 MiB is done, and the job pauses without
  // an error.
  EXPECT_EQ(only(*queue).progress.bytes, kMiB);
  EXPECT_FALSE(only(*queue).error);

  queue->prepareForQuit();
  EXPECT_TRUE(queue->canQuit());
  // The first queue is gone before the second one opens the same archive, as when the program is
  // started again.
  queue.reset();

  auto next = configured();
  const ImportJob saved = only(*next);
  EXPECT_EQ(saved.id, id);
  EXPECT_EQ(saved.state, State::paused);
  // The note comes from reading the archive: the same job had no error when it was paused.
  EXPECT_EQ(saved.error, ImportArchive::kResumeNote);
  EXPECT_EQ(saved.progress.bytes, kMiB);
  // Nothing starts by itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(writes().size(), 1u);

  next->resume(id);
  ASSERT_TRUE(waitForState(*next, State::complete));
  const std::vector<std::string> sent = writes();
  // One write before the restart and two after it cover the 6 MiB, so the later writes are larger
  // than the first one of 1 MiB.
  EXPECT_EQ(sent.size(), 3u);
  // A set drops duplicates, so equal sizes mean that all the writes differ in path or offset.
  EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()).size(), sent.size())
      << "a completed chunk was sent again";
}

TEST_F(ImportQueueTest, OfflineJobsWaitWithoutRequestsAndStartAtOnceWhenTheNetworkReturns) {
  file("a.txt");
  file("b.txt");
  auto queue = configured();
  // Switched off before the jobs are added, so that no request can slip out first.
  network_.post(false);
  EXPECT_FALSE(queue->connectionAvailable());
  queue->enqueue({source("a.txt"), source("b.txt")}, drive_, "/in", importClient_);
  ASSERT_TRUE(testing::eventually([&] {
    const auto jobs = queue->jobs();
    return jobs.size() == 2 && jobs[0].state == State::waiting && jobs[1].state == State::waiting;
  }));
  const auto jobs = queue->jobs();
  // Cancelling needs the network too. Offline, the job goes on waiting and just remembers the wish
  // in its flag.
  queue->cancel(jobs[1].id);
  ASSERT_TRUE(testing::eventually([&] { return queue->jobs()[1].state == State::waiting; }));
  EXPECT_TRUE(queue->jobs()[1].cancellationRequested);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Covers the whole test so far: neither adding the jobs nor cancelling one has sent anything.
  EXPECT_EQ(requestCount(), 0u);

  // No clock moves: the return of the path alone restarts the work.
  network_.post(true);
  ASSERT_TRUE(testing::eventually([&] {
    const auto now = queue->jobs();
    // The remembered cancellation is carried out when the path returns, while the other job is
    // imported. The second file must not appear in the drive.
    return now[0].state == State::complete && now[1].state == State::cancelled;
  }));
  EXPECT_TRUE(exists("/in/a.txt"));
  EXPECT_FALSE(exists("/in/b.txt"));
}

TEST_F(ImportQueueTest, TheControlsMoveHeldJobsAsTheirStatesAllow) {
  file("a.txt");
  file("b.txt");
  file("c.txt");
  auto queue = configured();
  // Offline, the jobs stay in waiting, so each control can be tried without racing against an
  // upload.
  network_.post(false);
  queue->enqueue({source("a.txt"), source("b.txt"), source("c.txt")}, drive_, "/in", importClient_);
  const auto states = [&] {
    std::vector<State> now;
    for (const ImportJob& job : queue->jobs()) now.push_back(job.state);
    return now;
  };
  const auto held = [&](std::vector<State> expected) {
    return testing::eventually([&] { return states() == expected; });
  };
  ASSERT_TRUE(held({State::waiting, State::waiting, State::waiting}));
  const auto jobs = queue->jobs();
  const Uuid a = jobs[0].id;
  const Uuid b = jobs[1].id;

  // Neither in flight nor scanning: paused at once; a second pause changes nothing.
  queue->pause(a);
  EXPECT_EQ(states()[0], State::paused);
  queue->pause(a);
  queue->resume(a);
  ASSERT_TRUE(held({State::waiting, State::waiting, State::waiting}));

  // A paused job that was cancelled before resumes as cancelling.
  queue->cancel(b);
  // These states look the same as before the cancel. The flag, checked further down, is what tells
  // the cancelled job apart.
  ASSERT_TRUE(held({State::waiting, State::waiting, State::waiting}));
  queue->pause(b);
  EXPECT_EQ(states()[1], State::paused);
  queue->resume(b);
  ASSERT_TRUE(held({State::waiting, State::waiting, State::waiting}));
  // Pausing and resuming must not lose the wish to cancel, or the file would be imported after
  // all.
  EXPECT_TRUE(queue->jobs()[1].cancellationRequested);

  // A source that is gone is found out by its scan, which is not tried again.
  queue->enqueue({source("missing.txt")}, drive_, "/in", importClient_);
  ASSERT_TRUE(held({State::waiting, State::waiting, State::waiting, State::waiting}));

  network_.post(true);
  // One outcome for each path through the controls: resumed, cancelled, left alone, and missing at
  // its source.
  ASSERT_TRUE(held({State::complete, State::cancelled, State::complete, State::failed}));
  EXPECT_FALSE(exists("/in/b.txt"));
  const ImportJob missing = queue->jobs()[3];
  EXPECT_TRUE(missing.error);
  EXPECT_FALSE(missing.retry);
  EXPECT_FALSE(missing.progress.prepared);

  // Clear takes every finished job at once, with its dismissal; the failed one stays.
  queue->clearFinished();
  EXPECT_EQ(states(), std::vector<State>{State::failed});
  // The row that remains is the failed job's, which can still be resumed.
  EXPECT_EQ(archiveCount("imports"), "1");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Clearing has to end the pending 3-second dismissals as well, so nothing may be left sleeping
  // on the clock. The short real wait gives them time to leave.
  EXPECT_EQ(clock_.sleepers(), 0);
  // A dismissal that had survived would fire now; the list must stay as it is.
  clock_.advance(3);
  EXPECT_EQ(states(), std::vector<State>{State::failed});
  EXPECT_TRUE(errors().empty());
  queue->prepareForQuit();
  queue->prepareForQuit();  // a second one returns at once
}

TEST_F(ImportQueueTest, TwentyJobsRunOneRequestAndAtMostTwoScansAtATimeInPathOrder) {
  std::vector<fs::path> items;
  // Added from 119 down to 103, so that the order expected below cannot come from the order of
  // adding. All the numbers have three digits, so order by text and by number agree.
  for (int n = 119; n >= 103; --n) items.push_back(file("f" + std::to_string(n) + ".txt"));
  // Lies inside the folder "a" that is added next, so it must not become a job of its own.
  items.push_back(file("a/x"));
  items.push_back(source("a"));
  items.push_back(source("a") / "." / "x");  // the same item again, inside /a
  // "photo" is a prefix of "photos" but not its parent folder. Comparing paths as plain text would
  // wrongly take one as part of the other; both must stay.
  items.push_back(file("b/photos/1.jpg").parent_path());
  items.push_back(file("b/photo/1.jpg").parent_path());
  items.push_back(source("f119.txt"));  // twice
  auto queue = configured(true);
  queue->enqueue(items, drive_, "/in", importClient_);
  std::vector<std::string> names;
  for (const ImportJob& job : queue->jobs()) names.push_back(job.name);
  std::vector<std::string> expected{"a", "photo", "photos"};
  for (int n = 103; n <= 119; ++n) expected.push_back("f" + std::to_string(n) + ".txt");
  // 23 paths are added and 20 jobs remain: three folders and 17 files. The two paths to "x" are
  // covered by "a", and the second f119.txt is a duplicate.
  EXPECT_EQ(names, expected);

  ASSERT_TRUE(testing::eventually(
      [&] {
        const auto now = queue->jobs();
        return std::all_of(now.begin(), now.end(),
                           [](const ImportJob& job) { return job.state == State::complete; });
      },
      120));
  // Counted inside the transport, so it holds for the requests of all jobs together, whatever
  // states the list shows.
  EXPECT_EQ(transport_->most(), 1);
  // The call-outs come after the state they tell of.
  EXPECT_TRUE(testing::eventually([&] {
    std::lock_guard lock(mutex_);
    return published_.size() == 20u;
  }));
  {
    std::lock_guard lock(mutex_);
    // The upper limit is the rule. The lower one makes sure that the reports did catch a scan,
    // without which the first check would prove nothing.
    EXPECT_LE(mostPreparing_, 2);
    EXPECT_GE(mostPreparing_, 1);
  }
  EXPECT_TRUE(service().model().entry(drive_, "/in/photos/1.jpg").is_object());
  EXPECT_TRUE(service().model().entry(drive_, "/in/a/x").is_object());
}

TEST_F(ImportQueueTest, TheAccountGuardsRefuseWithTheirMessages) {
  file("a.txt");
  auto queue = configured();
  queue->pause(Uuid::random());  // an unknown id is ignored
  // Leaves a failed job in the list. As it is not finished, it is what the guards below protect.
  service().inject(FaultPlan::procedure("create"), Fault::error(409, "Refused."));
  queue->enqueue({source("a.txt")}, drive_, "/in", importClient_);
  ASSERT_TRUE(waitForState(*queue, State::failed));

  // A different token stands for another account. The client after it uses the default token and
  // so is a new client of the same account.
  const auto other = harness_.client(std::nullopt, {}, std::string("another-token"));
  const auto same = harness_.client();
  CloudImportClient otherImportClient(*other);
  CloudImportClient sameImportClient(*same);
  // Joins status and message into one string, so that a single comparison covers both. "none"
  // means that the call went through.
  const auto refusal = [](const std::function<void()>& body) {
    const auto failure = testing::failureOf(body);
    return failure ? std::to_string(failure->status()) + " " + failure->message() : "none";
  };
  // Even a client of the same account is refused here: changing clients while a job is unfinished
  // has to go through `reconnect`.
  EXPECT_EQ(refusal([&] { queue->configure(imports(), sameImportClient); }),
            std::string("409 ") + ImportQueue::kPauseFirst);
  EXPECT_EQ(refusal([&] { queue->disconnect(); }), std::string("409 ") + ImportQueue::kFinishFirst);
  EXPECT_EQ(refusal([&] { queue->reconnect(imports(), otherImportClient); }),
            std::string("409 ") + ImportQueue::kOriginalAccount);
  // Configuring the same client again changes nothing.
  queue->configure(imports(), importClient_);
  EXPECT_EQ(only(*queue).state, State::failed);

  // Reconnecting with a new client of the same account brings the job back paused.
  queue->reconnect(imports(), sameImportClient);
  EXPECT_EQ(only(*queue).state, State::paused);
  queue->cancel(only(*queue).id);
  ASSERT_TRUE(waitForState(*queue, State::cancelled));
  // Lets the cancelled job be dismissed. With the list empty, `disconnect` is accepted where it
  // was refused before.
  advanceWhenAsleep(3);
  ASSERT_TRUE(testing::eventually([&] { return queue->jobs().empty(); }));
  queue->disconnect();

  // Closed for quitting: no new work, and the controls say why.
  queue->configure(imports(), sameImportClient);
  queue->prepareForQuit();
  queue->enqueue({source("a.txt")}, drive_, "/in", sameImportClient);
  // The random ids belong to no job. The message comes all the same, so being closed is checked
  // before the id is looked up.
  queue->resume(Uuid::random());
  queue->cancel(Uuid::random());
  // A control that finds another thread delivering call-outs leaves its own to that thread.
  EXPECT_TRUE(testing::eventually([&] { return errors().size() >= 3; }));
  // The order matters as well: the three messages must arrive in the order of the calls.
  EXPECT_EQ(errors(),
            (std::vector<std::string>{"Reconnect your account before importing more files.",
                                      "Reconnect your account to resume saved imports.",
                                      "Reconnect your account to cancel saved imports."}));
}

TEST_F(ImportQueueTest, InMemoryJobsCannotBeKeptForQuitting) {
  file("a.txt");
  // Not configured, so the queue has no archive and its jobs exist in memory alone.
  auto queue = makeQueue();
  network_.post(false);
  queue->enqueue({source("a.txt")}, drive_, "/in", importClient_);
  // The refusal comes after the jobs were stopped: the job is found paused and not waiting.
  const auto refused = testing::failureOf([&] { queue->prepareForQuit(); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message(), "Import progress could not be saved on this computer.");
  EXPECT_EQ(only(*queue).state, State::paused);
  queue->cancel(only(*queue).id);
  // The cancellation needs the network to finish. After it, no unfinished job is left that would
  // have to be saved, and quitting is accepted.
  network_.post(true);
  ASSERT_TRUE(waitForState(*queue, State::cancelled));
  queue->prepareForQuit();
}

TEST_F(ImportQueueTest, AnArchiveWriteRefusedDuringAStepFailsTheJobWithItsMessage) {
  // Set up before the queue opens its archive, so that the database's writes pass through it. It
  // is also declared first, so it is destroyed after the queue.
  testing::FaultInjectingVfs vfs;
  file("a.txt");
  auto queue = configured(true);
  // The reply of the first create cannot be saved: the disk is full from then on.
  transport_->afterNextReply([&] {
    // Persistent means that later writes fail too, until `disarm`. The service has already carried
    // out the create by now; it is the saving of its reply that fails.
    vfs.arm(testing::FaultInjectingVfs::Call::write, 1, SQLITE_FULL,
            testing::FaultInjectingVfs::Persistence::persistent);
  });
  queue->enqueue({source("a.txt")}, drive_, "/in", importClient_);
  ASSERT_TRUE(waitForState(*queue, State::failed));
  EXPECT_TRUE(vfs.fired());
  const std::string full = "The disk is full. This write was not acknowledged.";
  EXPECT_EQ(only(*queue).error, full);
  // Storing the failed job finds no room either, and told why.
  EXPECT_TRUE(testing::eventually([&] { return !errors().empty(); }));
  // Exactly one report, although more than one write was refused.
  EXPECT_EQ(errors(), std::vector<std::string>{full});
  const auto refused = testing::failureOf([&] { queue->prepareForQuit(); });
  ASSERT_TRUE(refused);
  // A full disk gets a status and a text of its own, which tell the user what to do before trying
  // to quit again.
  EXPECT_EQ(refused->status(), KessaFailure::kNoSpace);
  EXPECT_EQ(refused->message(),
            "Could not save import progress. Free some disk space and try quitting again.");
  // The failed attempt to quit must not replace the job's first error.
  EXPECT_EQ(only(*queue).error, full);
  // Once the disk has room the same archive takes writes again, without being opened again.
  vfs.disarm();
  EXPECT_NO_THROW(queue->prepareForQuit());
}

}  // namespace
}  // namespace kessa
