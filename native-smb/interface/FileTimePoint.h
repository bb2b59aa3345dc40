// The file times of the file-system contract: points on the system clock counted in 100 ns
// ticks, the unit of an SMB FILETIME, so that every FILETIME from 1601 to 30828 is one point
// (the system clock's own nanosecond points end in 2262). Plain values.
#pragma once

#include <chrono>
#include <cstdint>
#include <ratio>

namespace served {

using FileTicks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
using FileTimePoint = std::chrono::time_point<std::chrono::system_clock, FileTicks>;

// The current time, floored to a tick.
inline FileTimePoint fileTimeNow() {
  return std::chrono::floor<FileTicks>(std::chrono::system_clock::now());
}

}  // namespace served
