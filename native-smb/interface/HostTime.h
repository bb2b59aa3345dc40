// Times as the journal host sends and takes them ("modified": seconds since 1970-01-01 00:00 UTC
// as a double, the fraction below one second) and as the front ends report them. Every double
// converts, and every file time converts back, without overflow: the points made here lie
// within what an SMB FILETIME names, so both front ends report the same moment for the same
// file. Stateless; safe for concurrent use.
#pragma once

#include <chrono>
#include <cstdint>

#include "native-smb/interface/FileTimePoint.h"

namespace served {

class HostTime {
 public:
  // The earliest and the latest point a FILETIME names: 1601-01-01 00:00 UTC and 30828-09-14
  // 02:48:05.4775807 UTC.
  static constexpr FileTimePoint kEarliestFiletime{FileTicks(-116444736000000000)};
  static constexpr FileTimePoint kLatestFiletime{FileTicks(INT64_MAX - 116444736000000000)};
  // The earliest and the latest time the drive keeps as a file's time (the host refuses
  // others): 1601-01-01 00:00:00 and 9999-12-31 23:59:59 UTC.
  static constexpr FileTimePoint kEarliestKept = kEarliestFiletime;
  static constexpr FileTimePoint kLatestKept{std::chrono::seconds(253402300799)};

  // The point in time `seconds` names, to the 100 ns tick (rounded to the nearest). Values
  // beyond what a FILETIME names and the infinities give kEarliestFiletime or kLatestFiletime;
  // NaN gives 1970-01-01 00:00 UTC. Never throws.
  static FileTimePoint fromSeconds(double seconds);

  // `time` as the host's seconds (ticks as the fraction, as far as a double holds them); any
  // point converts.
  static double toSeconds(FileTimePoint time);

  // `time` as whole seconds since 1970 (rounded down) and the 100 ns ticks past them
  // (0 to 9,999,999); any point converts.
  struct Split {
    std::int64_t seconds;
    std::int64_t ticks;
  };
  static Split split(FileTimePoint time);
};

}  // namespace served
