/*
 * Checks the system clock's readings and its sleep, which a stop token ends by throwing Cancelled.
 */
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "platform/Cancelled.h"
#include "platform/Clock.h"

namespace kessa {
namespace {

TEST(ClockTest, SystemClocksMoveForward) {
  const Clock& clock = Clock::system();
  const double wall = clock.wallSeconds();
  EXPECT_GT(wall, 1.7e9);
  const double monotonic = clock.monotonicSeconds();
  const double uptime = clock.uptimeSeconds();
  clock.sleepFor(0.01, {});
  EXPECT_GE(clock.monotonicSeconds() - monotonic, 0.01);
  EXPECT_GE(clock.uptimeSeconds() - uptime, 0.01);
}

TEST(ClockTest, EndlessSleepEndsWithCancelledWhenStopped) {
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.request_stop();
  });
  // The largest double fits no clock duration, so the sleep has to cope with it without
  // overflowing; only the stop after 20 ms ends it.
  EXPECT_THROW(Clock::system().sleepFor(std::numeric_limits<double>::max(), stop.get_token()),
               Cancelled);
  stopper.join();
}

TEST(ClockTest, StoppedTokenFailsAtOnce) {
  std::stop_source stop;
  stop.request_stop();
  // Even a sleep of no length has to look at the token before it returns.
  EXPECT_THROW(Clock::system().sleepFor(0, stop.get_token()), Cancelled);
}

}  // namespace
}  // namespace kessa
