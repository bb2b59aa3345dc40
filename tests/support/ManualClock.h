// A clock that moves only when told to; sleeping on it advances it at once. Safe for concurrent
// use.
#pragma once

#include <mutex>

#include "platform/Clock.h"

namespace kessa::testing {

class ManualClock : public Clock {
 public:
  explicit ManualClock(double wallSeconds = 1'800'000'000.0) : wall_(wallSeconds) {}

  double wallSeconds() const override;
  double monotonicSeconds() const override;
  double uptimeSeconds() const override;
  // Throws Cancelled when `token` has asked to stop; otherwise advances every clock by `seconds`.
  void sleepFor(double seconds, std::stop_token token) const override;

  void advance(double seconds) const;
  // Total seconds that sleepFor() has waited.
  double sleptSeconds() const;

 private:
  mutable std::mutex mutex_;
  mutable double wall_;
  mutable double monotonic_ = 1000.0;
  mutable double slept_ = 0;
};

}  // namespace kessa::testing
