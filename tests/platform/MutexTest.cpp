// The scoped lock's waits: each ends when its condition holds, its token asks to stop, or (for the
// timed one) its deadline passes, and holds the lock again when it returns.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <stop_token>
#include <thread>

#include "platform/Mutex.h"

namespace kessa {
namespace {

using Steady = std::chrono::steady_clock;

class Flag {
 public:
  void raise() {
    {
      MutexLock lock(mutex_);
      raised_ = true;
    }
    changed_.notify_all();
  }
  bool awaitUntil(Steady::time_point deadline, std::stop_token stop = {}) {
    MutexLock lock(mutex_);
    const bool raised =
        lock.waitUntil(changed_, stop, deadline, [this]() REQUIRES(mutex_) { return raised_; });
    // The lock is held again here: reading the flag needs no other locking.
    EXPECT_EQ(raised, raised_);
    return raised;
  }

 private:
  Mutex mutex_;
  std::condition_variable_any changed_;
  bool raised_ GUARDED_BY(mutex_) = false;
};

TEST(MutexTest, ATimedWaitEndsWhenItsConditionHoldsItsDeadlinePassesOrItIsStopped) {
  Flag flag;
  const auto start = Steady::now();
  EXPECT_FALSE(flag.awaitUntil(start + std::chrono::milliseconds(50)));
  EXPECT_GE(Steady::now() - start, std::chrono::milliseconds(50));

  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.request_stop();
  });
  EXPECT_FALSE(flag.awaitUntil(Steady::now() + std::chrono::seconds(30), stop.get_token()));
  stopper.join();

  std::jthread raiser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    flag.raise();
  });
  EXPECT_TRUE(flag.awaitUntil(Steady::now() + std::chrono::seconds(30)));
}

}  // namespace
}  // namespace kessa
