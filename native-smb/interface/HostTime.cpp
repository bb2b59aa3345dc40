#include "native-smb/interface/HostTime.h"

#include <cmath>
#include <cstdint>

namespace smb {
namespace {

using Clock = std::chrono::system_clock;

// Whole seconds kept clear of the clock's ends (about 9.22e9 s with nanosecond ticks), so that
// adding the fraction can never overflow; beyond them the ends themselves stand in.
constexpr double kLimit = static_cast<double>(
    std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count() - 1);

}  // namespace

Clock::time_point HostTime::fromSeconds(double seconds) {
  if (std::isnan(seconds)) return Clock::time_point{};
  if (seconds >= kLimit) return Clock::time_point::max();
  if (seconds <= -kLimit) return Clock::time_point::min();
  const double whole = std::trunc(seconds);
  const auto nanoseconds = std::chrono::nanoseconds(std::llround((seconds - whole) * 1e9));
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(static_cast<std::int64_t>(whole)) + nanoseconds));
}

double HostTime::toSeconds(Clock::time_point time) {
  const auto since = time.time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  return static_cast<double>(seconds.count()) +
         static_cast<double>(
             std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count()) /
             1e9;
}

}  // namespace smb
