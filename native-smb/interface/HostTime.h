// Times as the journal host sends and takes them ("modified": seconds since 1970-01-01 00:00 UTC
// as a double, the fraction below one second) and as the front ends report them. Every double
// converts: the result always fits the file times, and so every SMB FILETIME and stat time made
// from it. Stateless; safe for concurrent use.
#pragma once

#include "native-smb/interface/FileTimePoint.h"

namespace smb {

class HostTime {
 public:
  // The point in time `seconds` names, to the 100 ns tick (rounded to the nearest). Values
  // beyond what the file times hold (about 27,000 years either side of 1970) and the
  // infinities give their earliest or latest point; NaN gives 1970-01-01 00:00 UTC. Never
  // throws.
  static FileTimePoint fromSeconds(double seconds);

  // `time` as the host's seconds (ticks as the fraction, as far as a double holds them).
  static double toSeconds(FileTimePoint time);
};

}  // namespace smb
