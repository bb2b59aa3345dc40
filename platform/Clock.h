// The three clocks the system reads, and sleeping on them, behind one seam so tests can pose any
// time. The system clock is safe for concurrent use.
#pragma once

#include <stop_token>

namespace kessa {

class Clock {
 public:
  virtual ~Clock() = default;

  // Wall-clock seconds since 1970, with fraction: timestamps in files.
  virtual double wallSeconds() const = 0;
  // Seconds of a clock that never goes back and keeps counting while the machine sleeps: pacing,
  // delayed saves, expiry.
  virtual double monotonicSeconds() const = 0;
  // Seconds the machine has been awake; every process on the machine reads the same clock, so it
  // can be stored in records that processes share.
  virtual double uptimeSeconds() const = 0;
  // Waits `seconds` (nothing when not positive); throws Cancelled as soon as `token` asks to stop.
  virtual void sleepFor(double seconds, std::stop_token token) const = 0;

  static const Clock& system();
};

}  // namespace kessa
