/*
 * Wall time, monotonic time and the sleep counts change under one mutex. A blocked sleeper fixes
 * its deadline in monotonic time when it enters, then waits until an advance reaches that deadline
 * or its token stops it.
 */
#include "tests/support/ManualClock.h"

#include "platform/Cancelled.h"

namespace kessa::testing {

double ManualClock::wallSeconds() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

double ManualClock::monotonicSeconds() const {
  std::lock_guard lock(mutex_);
  return monotonic_;
}

double ManualClock::uptimeSeconds() const { return monotonicSeconds(); }

void ManualClock::sleepFor(double seconds, std::stop_token token) const {
  Cancelled::check(token);
  // The negated test also catches NaN, which returns at once like zero or less.
  if (!(seconds > 0)) return;
  if (sleeps_ == Sleeps::advanceAtOnce) {
    std::lock_guard lock(mutex_);
    slept_ += seconds;
    wall_ += seconds;
    monotonic_ += seconds;
    return;
  }
  std::unique_lock lock(mutex_);
  const double deadline = monotonic_ + seconds;
  ++sleepers_;
  // With monotonic_ at 1000, a sleep of 5 ends after advances of 2 and 3.
  const bool reached = moved_.wait(lock, token, [&] { return monotonic_ >= deadline; });
  --sleepers_;
  if (!reached) throw Cancelled();
  slept_ += seconds;
}

void ManualClock::advance(double seconds) const {
  {
    std::lock_guard lock(mutex_);
    wall_ += seconds;
    monotonic_ += seconds;
  }
  moved_.notify_all();
}

double ManualClock::sleptSeconds() const {
  std::lock_guard lock(mutex_);
  return slept_;
}

int ManualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_;
}

}  // namespace kessa::testing
