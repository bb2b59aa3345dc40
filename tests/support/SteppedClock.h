// A clock that moves only when told to, and whose sleepers really wait until advance() carries
// time past their deadline (or their token asks to stop). For background work that sleeps on an
// injected clock. Safe for concurrent use.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/Clock.h"

namespace kessa::testing {

class SteppedClock : public Clock {
 public:
  explicit SteppedClock(double wallSeconds = 1'800'000'000.0) : wall_(wallSeconds) {}

  double wallSeconds() const override;
  double monotonicSeconds() const override;
  double uptimeSeconds() const override;
  // Blocks until the clock has advanced by `seconds`; throws Cancelled when `token` asks first.
  void sleepFor(double seconds, std::stop_token token) const override;

  void advance(double seconds) const;
  // Threads inside sleepFor() right now.
  int sleepers() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any moved_;
  mutable double wall_;
  mutable double monotonic_ = 1000.0;
  mutable int sleepers_ = 0;
};

}  // namespace kessa::testing
