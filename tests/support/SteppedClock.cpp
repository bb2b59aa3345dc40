/*
 * Keeps wall and monotonic time under one mutex; advance() moves both together and wakes the
 * sleepers, which each recheck their own deadline.
 */
#include "tests/support/SteppedClock.h"

#include "platform/Cancelled.h"

namespace kessa::testing {

double SteppedClock::wallSeconds() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

double SteppedClock::monotonicSeconds() const {
  std::lock_guard lock(mutex_);
  return monotonic_;
}

double SteppedClock::uptimeSeconds() const { return monotonicSeconds(); }

void SteppedClock::sleepFor(double seconds, std::stop_token token) const {
  Cancelled::check(token);
  std::unique_lock lock(mutex_);
  // From 1000, a sleep of 5 has deadline 1005: advancing by 3 leaves it waiting, 2 more ends it.
  const double deadline = monotonic_ + seconds;
  // Counted under the same lock that fixes the deadline, so an advance made after seeing the count
  // reaches this sleeper.
  ++sleepers_;
  const bool reached = moved_.wait(lock, token, [&] { return monotonic_ >= deadline; });
  --sleepers_;
  if (!reached) throw Cancelled();
}

void SteppedClock::advance(double seconds) const {
  {
    std::lock_guard lock(mutex_);
    wall_ += seconds;
    monotonic_ += seconds;
  }
  moved_.notify_all();
}

int SteppedClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_;
}

}  // namespace kessa::testing
