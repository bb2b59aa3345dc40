// Conversions of floating-point seconds that clamp instead of overflowing: a server may ask for a
// delay of 10^308 seconds, and converting that unchecked to an integer is undefined behaviour.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kessa {

// `value` rounded toward zero and clamped to the range of int64_t; NaN gives 0.
inline std::int64_t saturatingInt64(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; anything at or above it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (value < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// `seconds` as a duration of the given type, clamped to its range; NaN and negatives give zero,
// since every caller uses the result as a wait.
template <class Duration = std::chrono::nanoseconds>
Duration saturatingWait(double seconds) {
  if (!(seconds > 0)) return Duration::zero();
  using Period = typename Duration::period;
  const double ticks =
      seconds * static_cast<double>(Period::den) / static_cast<double>(Period::num);
  const std::int64_t whole = saturatingInt64(ticks);
  if (whole > Duration::max().count()) return Duration::max();
  return Duration(static_cast<typename Duration::rep>(whole));
}

}  // namespace kessa
