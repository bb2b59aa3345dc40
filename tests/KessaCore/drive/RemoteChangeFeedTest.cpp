// The remote change feed against the service double over HTTP: scripted batches, the checkpoint
// file, the back-off on an injected clock, and a real change made at the service.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <variant>
#include <vector>

#include "KessaCore/drive/RemoteChangeFeed.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/Json.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ServiceHarness.h"

namespace kessa {
namespace {

using testing::Fault;
using testing::FaultPlan;
using testing::ServiceHarness;
using Batch = RemoteChangeFeed::Batch;

// A manual clock that remembers every wait it was asked for.
class RecordingClock : public testing::ManualClock {
 public:
  // Records the wait before sleeping, so a test can see a wait that is still going on.
  void sleepFor(double seconds, std::stop_token token) const override {
    {
      // The lock covers only the recording. Held through the sleep, it would block waits() on the
      // test's thread for as long as the feed sleeps.
      std::lock_guard lock(mutex_);
      waits_.push_back(seconds);
    }
    ManualClock::sleepFor(seconds, token);
  }
  std::vector<double> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  // Both members are mutable because sleepFor is const in the clock's interface.
  mutable std::mutex mutex_;
  mutable std::vector<double> waits_;
};

Batch batch(std::int64_t cursor, std::vector<std::int64_t> seqs, const std::string& drive) {
  Batch result{.events = {}, .cursor = cursor};
  for (std::int64_t seq : seqs) result.events.push_back({.seq = seq, .drive = drive});
  return result;
}

// The same batch as batch() builds, but as the JSON body the service would answer with.
std::string batchJson(std::int64_t cursor, std::vector<std::int64_t> seqs,
                      const std::string& drive) {
  Json events = Json::array();
  for (std::int64_t seq : seqs) events.push_back({{"seq", seq}, {"drive", drive}});
  return Json{{"events", events}, {"cursor", cursor}}.dump();
}

TEST(RemoteChangeFeedAdvanceTest, ChecksEveryBatchInOrder) {
  const std::string d = "drive";
  const std::int64_t max = RemoteChangeFeed::kMaximumCursor;
  struct Case {
    std::optional<std::int64_t> since;
    Batch batch;
    // A string literal in the table selects std::string: since C++20 the variant's conversion does
    // not turn a pointer into bool.
    std::variant<bool, std::string> expected;  // the change, or the failure's message
  };
  // Every sequence is 1 and the cursor is 1, so only the number of events can make this batch
  // invalid.
  const std::vector<std::int64_t> many(129, 1);
  // From 10, a batch with cursor 12 must have a last event of 12: {11, 12} passes and {11} is
  // incomplete. Repeats and gaps are allowed, so {3, 3, 5} from 2 to 5 is a change, but {3, 2}
  // falls back. Without a starting cursor even an empty batch counts as a change, while a sequence
  // of 0, one beyond the cursor, or another drive's event is refused.
  const Case cases[] = {
      {std::nullopt, batch(0, {}, d), true},
      {10, batch(10, {}, d), false},
      {10, batch(12, {11, 12}, d), true},
      {10, batch(12, {11}, d), "Incomplete change batch."},
      {10, batch(12, {}, d), "Incomplete change batch."},
      {10, batch(9, {}, d), "Invalid change cursor."},
      {std::nullopt, batch(1, many, d), "Invalid change cursor."},
      {std::nullopt, batch(max + 1, {}, d), "Invalid change cursor."},
      {std::nullopt, batch(-1, {}, d), "Invalid change cursor."},
      {std::nullopt, batch(max, {max}, d), true},
      {2, batch(5, {3, 3, 5}, d), true},
      {2, batch(5, {3, 2}, d), "Invalid change sequence."},
      {std::nullopt, batch(5, {0}, d), "Invalid change sequence."},
      {std::nullopt, batch(5, {6}, d), "Invalid change sequence."},
      {std::nullopt, batch(5, {5}, "other"), "Invalid change sequence."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.batch.cursor) + " since " +
                 (c.since ? std::to_string(*c.since) : "none"));
    if (const bool* changed = std::get_if<bool>(&c.expected)) {
      EXPECT_EQ(RemoteChangeFeed::advance(c.since, c.batch, d), *changed);
      continue;
    }
    try {
      RemoteChangeFeed::advance(c.since, c.batch, d);
      ADD_FAILURE() << "accepted";
    } catch (const KessaFailure& failure) {
      EXPECT_EQ(failure.status(), KessaFailure::kInvalidData);
      EXPECT_EQ(failure.message(), std::get<std::string>(c.expected));
      EXPECT_FALSE(failure.remote());
    }
  }
}

class RemoteChangeFeedTest : public ::testing::Test {
 protected:
  std::filesystem::path checkpoint() const { return harness_.folder() / "change-cursor.json"; }

  // Queues replies that the polls use up in the order they were scripted. Once they run out, the
  // service double answers the polls itself.
  void script(const std::string& body, int times = 1) {
    harness_.service().inject(FaultPlan::procedure("watch_events"),
                              Fault::reply(200, body).repeated(times));
  }
  void scriptFailures(int times) {
    harness_.service().inject(FaultPlan::procedure("watch_events"),
                              Fault::error(503, "Busy.").repeated(times));
  }
  std::vector<Json> polls() {
    std::vector<Json> bodies;
    for (const auto& call : harness_.service().log().calls("watch_events")) {
      bodies.push_back(call.json());
    }
    return bodies;
  }
  // Outside a deferral the feed polls again only when it is done with the last batch, its
  // notification and its save included. Waiting for one poll more than was scripted therefore lets
  // a test check the results without racing the feed.
  bool waitForPolls(std::size_t count) {
    return testing::eventually([&] { return polls().size() >= count; });
  }
  // Has to run before start(), and carries the identity of this client and drive, since a
  // checkpoint with another identity is ignored.
  void writeCheckpoint(std::int64_t cursor) {
    testing::writeFile(
        checkpoint(),
        Json{{"identity", client_->journalIdentity(drive_)}, {"cursor", cursor}}.dump());
  }
  // Starts the feed on its own thread; the action counts its calls and fails the first
  // `failures_` of them. With `echoes`, batches go through its test, deferred while `uploading`
  // says so.
  void start(const Clock& clock, RemoteChangeFeed::EchoTest echoes = {},
             RemoteChangeFeed::Uploading uploading = {}) {
    // The feed runs on the caller's clock, so a clock local to a test must outlive the thread;
    // such tests stop and join it themselves.
    feed_.emplace(*client_, drive_, checkpoint(), clock);
    // The two callbacks are captured by value because the thread goes on after start() has
    // returned.
    thread_ = std::jthread([this, echoes, uploading](std::stop_token stop) {
      feed_->run(
          [this] {
            // Counted before the throw, so a refused notification is in the count as well.
            // fetch_sub gives the value before the subtraction: with failures_ at 1 the first call
            // sees 1 and throws, the second sees 0 and succeeds.
            ++changes_;
            if (failures_.fetch_sub(1) > 0)
              throw std::runtime_error("the drive refused the change");
          },
          stop, echoes, uploading);
    });
  }
  // The checks an echo test was asked for: the cursor polled from, the events, the cursor.
  struct Check {
    std::int64_t since;
    std::vector<std::int64_t> seqs;
    std::int64_t cursor;
  };
  // Returning true declares each batch an echo, so a checked batch causes no notification. The
  // feed's thread writes the list and the test's thread reads it, hence the lock.
  RemoteChangeFeed::EchoTest recordingEchoTest() {
    return [this](std::int64_t since, const Batch& batch, std::stop_token) {
      std::lock_guard lock(checksMutex_);
      Check check{since, {}, batch.cursor};
      for (const auto& event : batch.events) check.seqs.push_back(event.seq);
      checks_.push_back(check);
      return true;
    };
  }
  std::vector<Check> checks() {
    std::lock_guard lock(checksMutex_);
    return checks_;
  }
  std::int64_t savedCursor() {
    return json::parse(testing::readFile(checkpoint())).at("cursor").get<std::int64_t>();
  }

  // Declared first because the client and the drive are initialised from it, and destroyed after
  // everything that talks to it.
  ServiceHarness harness_;
  std::unique_ptr<KessaClient> client_ = harness_.client();
  const std::string drive_ = harness_.service().model().addDrive("Work");
  RecordingClock clock_;
  std::optional<RemoteChangeFeed> feed_;
  std::atomic<int> changes_ = 0;
  std::atomic<int> failures_ = 0;
  std::mutex checksMutex_;
  std::vector<Check> checks_;
  std::jthread thread_;  // last: stopped and joined before the rest goes
};

TEST_F(RemoteChangeFeedTest, AFirstStartNotifiesOnceAndWritesAPrivateCheckpoint) {
  script(batchJson(0, {}, drive_));
  start(clock_);
  ASSERT_TRUE(waitForPolls(2)) << "the feed did not poll again";
  // Comparing the whole request shows that the first poll has no "since" at all, while the next
  // one sends a cursor of 0 as a real value.
  EXPECT_EQ(polls()[0], (Json{{"action", "watch_events"}, {"drive", drive_}, {"wait_ms", 25000}}));
  EXPECT_EQ(polls()[1]["since"], 0);
  EXPECT_EQ(changes_, 1);
  EXPECT_EQ(testing::readFile(checkpoint()),
            R"({"identity":")" + client_->journalIdentity(drive_) + R"(","cursor":0})");
  EXPECT_EQ(testing::modeOf(checkpoint()), 0600u);
}

TEST_F(RemoteChangeFeedTest, ARestartNotifiesOnceEvenWhenNothingMovedAndWritesNothing) {
  writeCheckpoint(10);
  struct stat before {};
  ASSERT_EQ(::stat(checkpoint().c_str(), &before), 0);
  // The third poll proves that both idle batches were handled; only the first after the start is
  // notified.
  script(batchJson(10, {}, drive_), 2);
  start(clock_);
  ASSERT_TRUE(waitForPolls(3));
  EXPECT_EQ(polls()[0]["since"], 10);
  EXPECT_EQ(changes_, 1);
  struct stat after {};
  ASSERT_EQ(::stat(checkpoint().c_str(), &after), 0);
  // The same inode shows that no new file took the checkpoint's place.
  EXPECT_EQ(after.st_ino, before.st_ino) << "an idle batch rewrote the checkpoint";
}

TEST_F(RemoteChangeFeedTest, AnUnusableCheckpointIsIgnored) {
  const std::string identity = client_->journalIdentity(drive_);
  // A checkpoint the feed would accept; most cases spoil it in a single respect, so that respect
  // alone must get it ignored. Padding it with spaces to 16384 bytes, for example, leaves the JSON
  // valid and only the size at fault.
  const std::string good = Json{{"identity", identity}, {"cursor", 10}}.dump();
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
  };
  const Case cases[] = {
      {"16384 bytes",
       [&](auto& p) { testing::writeFile(p, good + std::string(16384 - good.size(), ' ')); }},
      {"empty", [&](auto& p) { testing::writeFile(p, ""); }},
      {"mode 0640", [&](auto& p) { testing::writeFile(p, good, 0640); }},
      {"another owner",
       [&](auto& p) {
         testing::writeFile(p, good);
         testing::giveToNobody(p);
       }},
      {"a link",
       [&](auto& p) {
         // The target is a good checkpoint, so it is the link itself that is refused.
         testing::writeFile(p.string() + ".real", good);
         std::filesystem::create_symlink(p.string() + ".real", p);
       }},
      {"another account",
       [&](auto& p) {
         testing::writeFile(p, Json{{"identity", std::string(64, 'a')}, {"cursor", 10}}.dump());
       }},
      {"a cursor of 2^53",
       [&](auto& p) {
         testing::writeFile(
             p,
             Json{{"identity", identity}, {"cursor", RemoteChangeFeed::kMaximumCursor + 1}}.dump());
       }},
      {"not JSON", [&](auto& p) { testing::writeFile(p, "{"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = harness_.folder() / c.name / "change-cursor.json";
    std::filesystem::create_directories(path.parent_path());
    c.make(path);
    // Without this, polls()[0] would be the first poll of an earlier case.
    harness_.service().clearLog();
    script(batchJson(3, {}, drive_));
    std::atomic<int> changes = 0;
    {
      // Declared before the thread, so at the end of the block the thread is stopped and joined
      // while the feed still exists.
      RemoteChangeFeed feed(*client_, drive_, path, clock_);
      std::jthread running([&](std::stop_token stop) { feed.run([&] { ++changes; }, stop); });
      ASSERT_TRUE(waitForPolls(2));
    }
    // Ignoring the file means starting as if there were none: a poll without a cursor, one
    // notification, and a new checkpoint at the same path.
    EXPECT_FALSE(polls()[0].contains("since"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(testing::readFile(path), R"({"identity":")" + identity + R"(","cursor":3})");
  }
}

TEST_F(RemoteChangeFeedTest, AnIncompleteBatchWaitsASecondAndAsksFromTheSameCursor) {
  writeCheckpoint(10);
  // The cursor says 12 but the events end at 11. The batch is refused before anything is notified,
  // although it is the first after a start.
  script(batchJson(12, {11}, drive_));
  start(clock_);
  ASSERT_TRUE(waitForPolls(2));
  EXPECT_EQ(polls()[1]["since"], 10);
  EXPECT_EQ(clock_.waits(), std::vector<double>{1});
  EXPECT_EQ(changes_, 0);
}

TEST_F(RemoteChangeFeedTest, AFailedNotificationSavesNothingAndIsNotifiedAgain) {
  writeCheckpoint(10);
  failures_ = 1;
  // The same batch is served twice. The first notification throws, so the cursor stays at 10 and
  // the second poll repeats it; after the second notification the feed moves on to 12. Both calls
  // are counted.
  script(batchJson(12, {11, 12}, drive_), 2);
  start(clock_);
  ASSERT_TRUE(waitForPolls(3));
  EXPECT_EQ(polls()[1]["since"], 10);
  EXPECT_EQ(polls()[2]["since"], 12);
  EXPECT_EQ(changes_, 2);
  EXPECT_EQ(clock_.waits(), std::vector<double>{1});
}

TEST_F(RemoteChangeFeedTest, FailuresInARowBackOffToAMinuteAndOneBatchResetsTheWait) {
  scriptFailures(7);
  script(batchJson(0, {}, drive_));
  scriptFailures(1);
  script(batchJson(0, {}, drive_));
  start(clock_);
  ASSERT_TRUE(waitForPolls(11));
  // The wait doubles from 1 to 32, and the seventh would be 64 but is held at 60. The batch in
  // between resets it, so the next failure waits 1 again.
  EXPECT_EQ(clock_.waits(), (std::vector<double>{1, 2, 4, 8, 16, 32, 60, 1}));
  // The second batch does not move the cursor from 0 and is notified only because a failure came
  // before it.
  EXPECT_EQ(changes_, 2) << "the first batch and the first after a failure are notified";
}

TEST_F(RemoteChangeFeedTest, StoppingDuringABackOffEndsAtOnceWithoutAnotherPoll) {
  // A clock that never moves: the back-off can only end through the stop.
  const testing::ManualClock still(testing::ManualClock::Sleeps::untilAdvanced);
  scriptFailures(1);
  start(still);
  ASSERT_TRUE(waitForPolls(1));
  // The stop must arrive during the back-off, so the test waits until the feed is really asleep on
  // the clock.
  ASSERT_TRUE(testing::eventually([&] { return still.sleepers() == 1; })) << "no back-off began";
  thread_.request_stop();
  // Once joined, the feed can poll no more, so the count below is final, and the local clock may
  // go.
  thread_.join();
  EXPECT_EQ(still.sleptSeconds(), 0);
  EXPECT_EQ(polls().size(), 1u);
}

// While the drive's own uploads run, each comes back as an event: the batches wait and are
// checked together once the uploads pause, in one check from the first batch's cursor, with one
// save. Until then the checkpoint stays where it was.
TEST_F(RemoteChangeFeedTest, BatchesWhileUploadingAreCheckedTogetherOnceTheUploadsPause) {
  writeCheckpoint(10);
  script(batchJson(10, {}, drive_));  // the first after start: notified whatever it holds
  script(batchJson(12, {11, 12}, drive_));
  script(batchJson(14, {13, 14}, drive_));
  std::atomic<bool> uploading = true;
  const testing::ManualClock clock(testing::ManualClock::Sleeps::untilAdvanced);
  start(clock, recordingEchoTest(), [&] { return uploading.load(); });
  // The first moved batch waits; the feed looks at the uploads again a step later and, as they
  // go on, polls once more.
  ASSERT_TRUE(waitForPolls(2));
  // A sleeper means the feed has looked at the uploads and is waiting out its step. Advancing
  // before that could move the clock while nobody sleeps on it.
  ASSERT_TRUE(testing::eventually([&] { return clock.sleepers() == 1; }));
  clock.advance(RemoteChangeFeed::kDeferralStepSeconds);
  ASSERT_TRUE(waitForPolls(3));
  ASSERT_TRUE(testing::eventually([&] { return clock.sleepers() == 1; }));
  EXPECT_TRUE(checks().empty());
  EXPECT_EQ(savedCursor(), 10);
  // Cleared before the clock moves, so the feed finds the uploads paused when it wakes.
  uploading = false;
  clock.advance(RemoteChangeFeed::kDeferralStepSeconds);
  ASSERT_TRUE(testing::eventually([&] { return !checks().empty(); }));
  // The save comes after the check, so it needs a wait of its own.
  ASSERT_TRUE(testing::eventually([&] { return savedCursor() == 14; }));
  ASSERT_EQ(checks().size(), 1u);
  EXPECT_EQ(checks()[0].since, 10);
  EXPECT_EQ(checks()[0].seqs, (std::vector<std::int64_t>{11, 12, 13, 14}));
  EXPECT_EQ(checks()[0].cursor, 14);
  EXPECT_EQ(changes_, 1) << "an echo is no change";
  // The feed goes before the clock it sleeps on.
  thread_.request_stop();
  thread_.join();
}

// Uploads that go on and on hold a check back no longer than the longest deferral.
TEST_F(RemoteChangeFeedTest, ADeferredCheckWaitsNoLongerThanTheLongestDeferral) {
  writeCheckpoint(10);
  script(batchJson(10, {}, drive_));
  script(batchJson(12, {11, 12}, drive_));
  // Idle answers without end keep the feed polling, so only the deferral's limit can bring the
  // check about.
  script(batchJson(12, {}, drive_), Fault::kEveryTime);
  start(clock_, recordingEchoTest(), [] { return true; });
  ASSERT_TRUE(testing::eventually([&] { return !checks().empty(); }));
  // The recorded waits stand for the time deferred. The small allowance below absorbs rounding
  // from adding many steps, and the upper bound permits less than a second beyond the limit.
  double waited = 0;
  for (const double wait : clock_.waits()) waited += wait;
  EXPECT_GE(waited, RemoteChangeFeed::kLongestDeferralSeconds - 1e-9);
  EXPECT_LT(waited, RemoteChangeFeed::kLongestDeferralSeconds + 1);
  EXPECT_EQ(checks()[0].seqs, (std::vector<std::int64_t>{11, 12}));
}

TEST_F(RemoteChangeFeedTest, AChangeAtTheServiceIsNotifiedAndItsCursorKept) {
  // No reply is scripted here: the service double answers by itself and the feed runs on real
  // time.
  start(Clock::system());
  ASSERT_TRUE(waitForPolls(2)) << "the feed did not come back to wait";
  ASSERT_EQ(changes_, 1);
  // Added only after the second poll has gone out and the first notification is counted, so the
  // next notification can come only from this file.
  harness_.service().model().addFile(drive_, "/new", bytesOf("x"));
  ASSERT_TRUE(testing::eventually([&] { return changes_ == 2; }));
  ASSERT_TRUE(waitForPolls(3));
  // The third poll asks from the cursor reached with the new file, and the checkpoint must already
  // hold that same number.
  const std::int64_t cursor = polls()[2]["since"];
  EXPECT_GT(cursor, polls()[1]["since"].get<std::int64_t>());
  EXPECT_EQ(testing::readFile(checkpoint()), R"({"identity":")" + client_->journalIdentity(drive_) +
                                                 R"(","cursor":)" + std::to_string(cursor) + "}");
}

}  // namespace
}  // namespace kessa
