// A clock that moves only when told to. What sleeping on it does is chosen when it is made:
//   Sleeps::advanceAtOnce (the default): sleepFor() advances every clock by the sleep at once,
//     for code that paces itself on the clock in the test's own thread;
//   Sleeps::untilAdvanced: sleepFor() blocks until advance() carries time past the sleeper's
//     deadline (or its token asks to stop), for background work that sleeps on an injected clock.
// Safe for concurrent use.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/Clock.h"

namespace kessa::testing {

class ManualClock : public Clock {
 public:
  enum class Sleeps { advanceAtOnce, untilAdvanced };
  static constexpr double kDefaultWallSeconds = 1'800'000'000.0;

  explicit ManualClock(double wallSeconds = kDefaultWallSeconds,
                       Sleeps sleeps = Sleeps::advanceAtOnce)
      : sleeps_(sleeps), wall_(wallSeconds) {}
  explicit ManualClock(Sleeps sleeps) : ManualClock(kDefaultWallSeconds, sleeps) {}

  double wallSeconds() const override;
  double monotonicSeconds() const override;
  double uptimeSeconds() const override;
  // Throws Cancelled when `token` has asked to stop, before or (untilAdvanced) during the sleep;
  // otherwise returns once the clock has moved by `seconds`, as the clock's Sleeps says.
  void sleepFor(double seconds, std::stop_token token) const override;

  // Moves every clock by `seconds` and wakes the sleepers whose deadline it passes.
  void advance(double seconds) const;
  // Total seconds of the sleeps that have ended without being cancelled.
  double sleptSeconds() const;
  // Threads inside sleepFor() right now (always 0 for advanceAtOnce once sleepFor returns).
  int sleepers() const;

 private:
  const Sleeps sleeps_;
  mutable std::mutex mutex_;
  mutable std::condition_variable_any moved_;
  mutable double wall_;
  mutable double monotonic_ = 1000.0;
  mutable double slept_ = 0;
  mutable int sleepers_ = 0;
};

}  // namespace kessa::testing
