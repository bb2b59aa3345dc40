// Random bytes from the kernel's secure source (getrandom). Safe for concurrent use.
#pragma once

#include <cstdint>
#include <span>

namespace kessa {

class SecureRandom {
 public:
  // Fills `bytes`; throws std::system_error when the kernel refuses.
  static void fill(std::span<std::uint8_t> bytes);
};

}  // namespace kessa
