// Times as the journal host sends and takes them ("modified": seconds since 1970-01-01 00:00 UTC
// as a double, the fraction below one second) and as the front ends report them. Every double
// converts: the result always fits the system clock, and so every SMB FILETIME and stat time made
// from it. Stateless; safe for concurrent use.
#pragma once

#include <chrono>

namespace smb {

class HostTime {
 public:
  // The point in time `seconds` names, to the nanosecond. Values beyond what the system clock
  // holds (about 1677 to 2262) and the infinities give its earliest or latest point; NaN gives
  // 1970-01-01 00:00 UTC. Never throws.
  static std::chrono::system_clock::time_point fromSeconds(double seconds);

  // `time` as the host's seconds (nanoseconds as the fraction, as far as a double holds them).
  static double toSeconds(std::chrono::system_clock::time_point time);
};

}  // namespace smb
