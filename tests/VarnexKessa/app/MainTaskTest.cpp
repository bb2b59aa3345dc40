// Main-thread coroutines over a manual executor and a real task group: work handed off runs on
// another thread and resumes on the test's thread; cancellation reaches the work and the two
// sleeps; an abandoned task runs no more of its body.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "VarnexKessa/app/MainTask.h"
#include "platform/Cancelled.h"
#include "tests/VarnexKessa/support/ManualExecutor.h"

namespace varnex {
namespace {

class MainTaskTest : public ::testing::Test {
 protected:
  kessa::testing::ManualClock clock_;
  testing::ManualExecutor executor_{clock_};
  // Destroyed before the executor: it waits for the work still running, which posts back.
  kessa::TaskGroup workers_;
};

// The value returned by the work becomes the value of the co_await. The coroutine keeps only
// references to its arguments, so the caller's variables must outlive the task.
MainTask handOff(std::thread::id& workedOn, std::thread::id& resumedOn, int& result) {
  result = co_await offMain([&workedOn](std::stop_token) {
    workedOn = std::this_thread::get_id();
    return 42;
  });
  resumedOn = std::this_thread::get_id();
}

TEST_F(MainTaskTest, WorkRunsElsewhereAndTheTaskResumesOnTheMainThread) {
  std::thread::id workedOn, resumedOn;
  int result = 0;
  MainTask task = handOff(workedOn, resumedOn, result);
  EXPECT_EQ(executor_.runUntilIdle(), 0u);  // nothing runs before start()
  task.start(executor_, workers_);
  ASSERT_TRUE(executor_.runUntil([&] { return task.done(); }, 30));
  EXPECT_EQ(result, 42);
  EXPECT_EQ(resumedOn, std::this_thread::get_id());
  EXPECT_NE(workedOn, std::this_thread::get_id());
  EXPECT_EQ(task.failure(), nullptr);
}

// The first exception is caught at its co_await and the body goes on; the second leaves the body,
// ends the task and is kept for failure().
MainTask failing(std::string& caught) {
  try {
    co_await offMain([](std::stop_token) -> int { throw std::runtime_error("disk gone"); });
  } catch (const std::runtime_error& failure) {
    caught = failure.what();
  }
  co_await offMain([](std::stop_token) { throw std::logic_error("not caught"); });
}

TEST_F(MainTaskTest, AnExceptionOfTheWorkIsThrownAtTheAwaitAndOneNotCaughtEndsTheTask) {
  std::string caught;
  MainTask task = failing(caught);
  task.start(executor_, workers_);
  ASSERT_TRUE(executor_.runUntil([&] { return task.done(); }, 30));
  EXPECT_EQ(caught, "disk gone");
  ASSERT_NE(task.failure(), nullptr);
  EXPECT_THROW(std::rethrow_exception(task.failure()), std::logic_error);
}

// `started` is atomic because the worker sets it while the test's thread polls it. `sawStop` can
// be a plain bool, since it is assigned after the co_await, back on the test's thread.
MainTask waitsForStop(std::atomic<bool>& started, bool& sawStop) {
  sawStop = co_await offMain([&started](std::stop_token token) {
    started = true;
    while (!token.stop_requested()) std::this_thread::yield();
    return true;
  });
}

TEST_F(MainTaskTest, CancelReachesTheWorkThroughItsToken) {
  std::atomic<bool> started = false;
  bool sawStop = false;
  MainTask task = waitsForStop(started, sawStop);
  task.start(executor_, workers_);
  // Cancelling only once the work runs makes sure that the stop has to travel through the token to
  // a function already in its loop.
  ASSERT_TRUE(executor_.runUntil([&] { return started.load(); }, 30));
  task.cancel();
  ASSERT_TRUE(executor_.runUntil([&] { return task.done(); }, 30));
  EXPECT_TRUE(sawStop);
}

// `stage` is 1 while asleep and 2 once past the sleep. At a cancel sleepFor simply returns early,
// while sleepOrCancel throws Cancelled, which is the one way `cancelled` becomes true.
MainTask sleeps(bool throwing, int& stage, bool& cancelled) {
  stage = 1;
  try {
    if (throwing) {
      co_await sleepOrCancel(10);
    } else {
      co_await sleepFor(10);
    }
  } catch (const kessa::Cancelled&) {
    cancelled = true;
  }
  stage = 2;
}

TEST_F(MainTaskTest, SleepsEndOnTheClockOrAtACancelWithOrWithoutAnError) {
  struct Case {
    bool throwing;
    bool cancel;
    bool cancelled;
  };
  // The fields are throwing, cancel and the expected `cancelled`: only a throwing sleep that is
  // cancelled reports it, and all four cases still reach stage 2.
  for (const Case& c : {Case{false, false, false}, Case{true, false, false},
                        Case{false, true, false}, Case{true, true, true}}) {
    SCOPED_TRACE(::testing::Message() << "throwing " << c.throwing << " cancel " << c.cancel);
    int stage = 0;
    bool cancelled = false;
    MainTask task = sleeps(c.throwing, stage, cancelled);
    task.start(executor_, workers_);
    executor_.runUntilIdle();
    ASSERT_EQ(stage, 1);
    // The sleep lasts 10, so 9.9 must not wake it; the remaining 0.1 does, unless the case cancels
    // instead.
    executor_.advance(9.9);
    EXPECT_EQ(stage, 1);
    if (c.cancel) {
      task.cancel();
      executor_.runUntilIdle();
    } else {
      executor_.advance(0.1);
    }
    EXPECT_EQ(stage, 2);
    EXPECT_EQ(cancelled, c.cancelled);
    EXPECT_TRUE(task.done());
  }
}

// `held` is taken by value and so lives in the coroutine's frame, which makes its release a sign
// that the frame was destroyed.
MainTask abandoned(std::shared_ptr<int> held, std::atomic<bool>& started, bool& ranOn) {
  co_await offMain([&started](std::stop_token token) {
    started = true;
    while (!token.stop_requested()) std::this_thread::yield();
  });
  ranOn = true;
  (void)held;
}

TEST_F(MainTaskTest, AnAbandonedTaskRunsNoMoreOfItsBodyAndFreesItsFrame) {
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  std::atomic<bool> started = false;
  bool ranOn = false;
  {
    // Moving the pointer in leaves the frame as its only owner; a copy kept by the test would stop
    // `watch` from ever expiring. The end of this block destroys the task while its work is still
    // looping.
    MainTask task = abandoned(std::move(held), started, ranOn);
    task.start(executor_, workers_);
    ASSERT_TRUE(executor_.runUntil([&] { return started.load(); }, 30));
  }
  // The work saw the stop, posted back, and the frame went instead of resuming.
  ASSERT_TRUE(executor_.runUntil([&] { return watch.expired(); }, 30));
  EXPECT_FALSE(ranOn);
}

TEST_F(MainTaskTest, DelayedJobsRunInTheOrderTheyFallDue) {
  std::vector<int> ran;
  // Posted in the reverse of the order they fall due. Idle running does not move the clock, so
  // only job 0 runs at first; advancing by 1.5 releases job 1, and another 0.5 reaches job 2 at
  // exactly 2.
  executor_.postAfter(2, [&] { ran.push_back(2); });
  executor_.postAfter(1, [&] { ran.push_back(1); });
  executor_.post([&] { ran.push_back(0); });
  executor_.runUntilIdle();
  EXPECT_EQ(ran, std::vector<int>{0});
  executor_.advance(1.5);
  EXPECT_EQ(ran, (std::vector<int>{0, 1}));
  executor_.advance(0.5);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

// Sleeps `seconds`, then throws when told; counts how far it got.
MainTask inner(double seconds, bool fail, int& reached) {
  auto pause = sleepOrCancel(seconds);
  co_await pause;
  ++reached;
  if (fail) throw std::runtime_error("inner failed");
}

// The handler takes every std::exception, so a Cancelled thrown in the joined task lands in
// `caught` as well. The body then goes on to read whether a stop was requested, which tells an
// ordinary failure from a cancellation.
MainTask outer(double seconds, bool fail, int& reached, std::string& caught, bool& stopped) {
  try {
    auto joined = join(inner(seconds, fail, reached));
    co_await joined;
  } catch (const std::exception& failure) {
    caught = failure.what();
  }
  stopped = co_await stopRequested();
  ++reached;
}

TEST_F(MainTaskTest, AJoinedTaskRunsToItsEndAndHandsBackItsFailureAndCancellation) {
  int reached = 0;
  std::string caught;
  bool stopped = false;
  MainTask task = outer(1, true, reached, caught, stopped);
  task.start(executor_, workers_);
  executor_.runUntilIdle();
  EXPECT_EQ(reached, 0);
  executor_.advance(1);
  EXPECT_TRUE(task.done());
  // One count comes from inner, which passes its sleep before it throws, and one from outer after
  // the catch.
  EXPECT_EQ(reached, 2);
  EXPECT_EQ(caught, "inner failed");
  EXPECT_FALSE(stopped);

  // Cancelling the outer task cancels the joined one.
  reached = 0;
  caught.clear();
  MainTask cancelled = outer(100, false, reached, caught, stopped);
  cancelled.start(executor_, workers_);
  executor_.runUntilIdle();
  cancelled.cancel();
  executor_.runUntilIdle();
  EXPECT_TRUE(cancelled.done());
  EXPECT_EQ(caught, kessa::Cancelled().what());
  EXPECT_TRUE(stopped);
  // inner was cut off in its sleep and added nothing; the one count is outer's, which runs on
  // after catching the cancellation.
  EXPECT_EQ(reached, 1);

  // Abandoning it abandons the joined one: neither body runs on.
  reached = 0;
  {
    MainTask abandoned = outer(100, false, reached, caught, stopped);
    abandoned.start(executor_, workers_);
    executor_.runUntilIdle();
  }
  // Moves the clock to the moment inner would have woken, so a sleep left behind by the abandoned
  // pair would show in `reached`.
  executor_.advance(100);
  EXPECT_EQ(reached, 0);
}

// Ends with an exception so that the tests can tell waiting for a task's end from joining it: a
// waiter must not receive this failure.
MainTask sleeper(double seconds) {
  co_await sleepFor(seconds);
  throw std::runtime_error("kept to itself");
}

MainTask waiter(const MainTask& other, bool& resumed) {
  co_await awaitEnd(other);
  resumed = true;
}

TEST_F(MainTaskTest, AwaitingTheEndOfAnotherTaskResumesWhenItEndsOrIsAbandoned) {
  struct Case {
    const char* name;
    bool abandonOther;
  };
  for (const Case c : {Case{"ends", false}, Case{"abandoned", true}}) {
    SCOPED_TRACE(c.name);
    // Held in an optional so that one case can destroy the task while the waiter is suspended on
    // it. The waiter has to resume there too, although the object it was given by reference is
    // gone.
    std::optional<MainTask> other(sleeper(5));
    other->start(executor_, workers_);
    bool resumed = false;
    MainTask task = waiter(*other, resumed);
    task.start(executor_, workers_);
    executor_.runUntilIdle();
    EXPECT_FALSE(resumed);
    if (c.abandonOther) {
      other.reset();
      executor_.runUntilIdle();
    } else {
      executor_.advance(5);
      EXPECT_TRUE(other->done());
    }
    EXPECT_TRUE(resumed);
    EXPECT_TRUE(task.done());
    EXPECT_EQ(task.failure(), nullptr);  // the other's failure stays its own
  }

  // A task ended already is awaited without suspending; abandoning the waiter leaves the other.
  bool resumed = false;
  // A task made without a coroutine counts as ended, so the waiter goes straight on.
  const MainTask none;
  MainTask ended = waiter(none, resumed);
  ended.start(executor_, workers_);
  executor_.runUntilIdle();
  EXPECT_TRUE(resumed);
  MainTask other = sleeper(5);
  other.start(executor_, workers_);
  resumed = false;
  {
    MainTask abandoned = waiter(other, resumed);
    abandoned.start(executor_, workers_);
    executor_.runUntilIdle();
  }
  executor_.advance(5);
  EXPECT_TRUE(other.done());
  EXPECT_FALSE(resumed);
}

}  // namespace
}  // namespace varnex
