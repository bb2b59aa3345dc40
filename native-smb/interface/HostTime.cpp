#include "native-smb/interface/HostTime.h"

#include <cmath>

namespace served {
namespace {

constexpr std::int64_t kTicksPerSecond = 10000000;

// Whole seconds since 1970 of the ends of a FILETIME (the latest is 910692730085.4775807); at
// and beyond them the ends stand in.
constexpr double kEarliestSeconds = -11644473600.0;
constexpr double kLatestSeconds = 910692730085.0;

}  // namespace

FileTimePoint HostTime::fromSeconds(double seconds) {
  if (std::isnan(seconds)) return FileTimePoint{};
  if (seconds <= kEarliestSeconds) return kEarliestFiletime;
  if (seconds >= kLatestSeconds) return kLatestFiletime;
  const double whole = std::trunc(seconds);
  const auto fraction = FileTicks(std::llround((seconds - whole) * kTicksPerSecond));
  return FileTimePoint(std::chrono::seconds(static_cast<std::int64_t>(whole)) + fraction);
}

double HostTime::toSeconds(FileTimePoint time) {
  const Split parts = split(time);
  return static_cast<double>(parts.seconds) +
         static_cast<double>(parts.ticks) / static_cast<double>(kTicksPerSecond);
}

HostTime::Split HostTime::split(FileTimePoint time) {
  // On the tick count itself: converting the seconds back into ticks would overflow at the ends.
  const std::int64_t ticks = time.time_since_epoch().count();
  Split parts{ticks / kTicksPerSecond, ticks % kTicksPerSecond};
  if (parts.ticks < 0) {
    --parts.seconds;
    parts.ticks += kTicksPerSecond;
  }
  return parts;
}

}  // namespace served
