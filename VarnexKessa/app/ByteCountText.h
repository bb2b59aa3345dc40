// Byte counts as the desktop's file manager writes them: decimal units (1 kB = 1000 bytes),
// "0 bytes", "1 byte", "999 bytes", then one decimal ("1.5 kB", "12.0 MB", "3.2 GB"). Stateless;
// safe for concurrent use.
#pragma once

#include <cstdint>
#include <string>

namespace varnex {

class ByteCountText {
 public:
  // A negative count is written as 0 bytes.
  static std::string of(std::int64_t bytes);
};

}  // namespace varnex
