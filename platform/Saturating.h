// Conversions of floating-point seconds and sums of integers that clamp instead of overflowing:
// a server may ask for a delay of 10^308 seconds, and a stored file may hold a size near the
// int64 maximum; converting or adding those unchecked is undefined behaviour.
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

// `a + b`, clamped to the range of int64_t.
inline std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

// `a - b`, clamped to the range of int64_t.
inline std::int64_t saturatingSubtract(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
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
