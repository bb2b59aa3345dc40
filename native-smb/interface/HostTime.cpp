#include "native-smb/interface/HostTime.h"

#include <cmath>
#include <cstdint>

namespace smb {
namespace {

constexpr double kTicksPerSecond = 1e7;
// Whole seconds kept clear of the ends of the ticks (about 9.22e11 s), so that adding the
// fraction can never overflow; beyond them the ends themselves stand in.
constexpr double kLimit = static_cast<double>(
    std::chrono::duration_cast<std::chrono::seconds>(FileTicks::max()).count() - 1);

}  // namespace

FileTimePoint HostTime::fromSeconds(double seconds) {
  if (std::isnan(seconds)) return FileTimePoint{};
  if (seconds >= kLimit) return FileTimePoint::max();
  if (seconds <= -kLimit) return FileTimePoint::min();
  const double whole = std::trunc(seconds);
  const auto fraction = FileTicks(std::llround((seconds - whole) * kTicksPerSecond));
  return FileTimePoint(std::chrono::seconds(static_cast<std::int64_t>(whole)) + fraction);
}

double HostTime::toSeconds(FileTimePoint time) {
  const auto since = time.time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  return static_cast<double>(seconds.count()) +
         static_cast<double>((since - seconds).count()) / kTicksPerSecond;
}

}  // namespace smb
