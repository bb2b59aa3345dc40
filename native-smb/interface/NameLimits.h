// The longest names and paths the drive holds: an element of at most 255 UTF-8 bytes (what
// Linux file systems hold, and what both front ends announce), a path of at most 4096 bytes.
// Longer ones are refused as too long (ENAMETOOLONG) before the drive is asked, which would
// refuse them only as invalid. Stateless; safe for concurrent use.
#pragma once

#include <cstddef>
#include <string_view>

namespace served {

class NameLimits {
 public:
  static constexpr std::size_t kNameBytes = 255;
  static constexpr std::size_t kPathBytes = 4096;

  // True when `path` ("/" and elements joined by "/") and each of its elements fit.
  static bool fit(std::string_view path);
};

}  // namespace served
