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
  if (!(seconds > 0)) return;
  std::lock_guard lock(mutex_);
  slept_ += seconds;
  wall_ += seconds;
  monotonic_ += seconds;
}

void ManualClock::advance(double seconds) const {
  std::lock_guard lock(mutex_);
  wall_ += seconds;
  monotonic_ += seconds;
}

double ManualClock::sleptSeconds() const {
  std::lock_guard lock(mutex_);
  return slept_;
}

}  // namespace kessa::testing
