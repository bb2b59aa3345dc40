// Background tasks: each can be stopped on its own, and the group's end stops and waits for all.
#include <gtest/gtest.h>

#include <atomic>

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

}  // namespace
}  // namespace kessa
