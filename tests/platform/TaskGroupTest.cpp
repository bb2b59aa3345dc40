// Background tasks: each can be stopped on its own, the group's end stops and waits for all, a
// thread is reused once its task ended, and no task waits for a thread.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/TaskGroup.h"
#include "tests/support/Eventually.h"

namespace kessa {
namespace {

using testing::eventually;

TEST(TaskGroupTest, EachTaskStopsOnItsOwnAndTheGroupWaitsForTheRest) {
  std::atomic<int> running = 0;
  std::atomic<int> stopped = 0;
  auto untilStopped = [&](std::stop_token token) {
    ++running;
    EXPECT_TRUE(eventually([&] { return token.stop_requested(); }))
        << "the task was never asked to stop";
    ++stopped;
  };
  {
    TaskGroup group;
    std::stop_source first = group.start(untilStopped);
    group.start(untilStopped);
    ASSERT_TRUE(eventually([&] { return running == 2; }));
    first.request_stop();
    ASSERT_TRUE(eventually([&] { return stopped == 1; }));
    // Ended tasks are reaped as new ones start.
    for (int i = 0; i < 100; ++i) group.start([](std::stop_token) {});
  }
  EXPECT_EQ(stopped, 2);
}

TEST(TaskGroupTest, AThreadWhoseTaskEndedRunsTheNext) {
  TaskGroup group;
  std::mutex mutex;
  std::vector<std::thread::id> threads;
  std::atomic<int> ended = 0;
  for (int task = 0; task < 3; ++task) {
    group.start([&](std::stop_token) {
      std::lock_guard lock(mutex);
      threads.push_back(std::this_thread::get_id());
      ++ended;
    });
    ASSERT_TRUE(
        eventually([&] { return ended == task + 1 && group.idleThreadsForTesting() == 1; }));
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(threads[1], threads[0]);
  EXPECT_EQ(threads[2], threads[0]);
}

TEST(TaskGroupTest, EveryTaskStartsAtOnceHoweverManyRun) {
  // More tasks than idle threads are kept, each waiting until all of them run.
  constexpr int kTasks = 3 * static_cast<int>(TaskGroup::kIdleThreads);
  std::atomic<int> running = 0;
  {
    TaskGroup group;
    for (int task = 0; task < kTasks; ++task) {
      group.start([&](std::stop_token token) {
        ++running;
        while (running < kTasks && !token.stop_requested()) std::this_thread::yield();
      });
    }
    EXPECT_TRUE(eventually([&] { return running == kTasks; }));
  }
  EXPECT_EQ(running, kTasks);
}

}  // namespace
}  // namespace kessa
