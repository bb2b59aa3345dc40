#include "platform/Clock.h"

#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "platform/Cancelled.h"
#include "platform/Saturating.h"

namespace kessa {
namespace {

double readClock(clockid_t id) {
  timespec now{};
  clock_gettime(id, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

class SystemClock final : public Clock {
 public:
  double wallSeconds() const override { return readClock(CLOCK_REALTIME); }
  double monotonicSeconds() const override { return readClock(CLOCK_BOOTTIME); }
  double uptimeSeconds() const override { return readClock(CLOCK_MONOTONIC); }

  void sleepFor(double seconds, std::stop_token token) const override {
    Cancelled::check(token);
    if (!(seconds > 0)) return;
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // A century stands in for "forever": the deadline now + wait must stay inside the clock's
    // range.
    constexpr auto kLongestWait = std::chrono::hours(24 * 365 * 100);
    auto wait = std::min<std::chrono::nanoseconds>(saturatingWait(seconds), kLongestWait);
    // Nothing notifies `wake`: only the stop request ends the wait early.
    wake.wait_for(lock, token, wait, [] { return false; });
    Cancelled::check(token);
  }
};

}  // namespace

const Clock& Clock::system() {
  static SystemClock clock;
  return clock;
}

}  // namespace kessa
