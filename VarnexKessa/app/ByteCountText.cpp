/*
 * Writes a byte count as text, exact below 1000 and scaled to one decimal above.
 */
#include "VarnexKessa/app/ByteCountText.h"

#include <array>
#include <cstdio>

namespace varnex {

std::string ByteCountText::of(std::int64_t bytes) {
  if (bytes <= 0) return "0 bytes";
  if (bytes == 1) return "1 byte";
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  static constexpr std::array<const char*, 6> kUnits = {"kB", "MB", "GB", "TB", "PB", "EB"};
  // For example, 999950 gives 999.95 kB, which the loop turns into "1.0 MB", while 999900 stays
  // "999.9 kB".
  double value = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  // 999.95 and more would round to "1000.0": it is the next unit's 1.0.
  while (value >= 999.95 && unit + 1 < kUnits.size()) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

}  // namespace varnex
