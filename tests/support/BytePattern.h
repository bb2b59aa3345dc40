// The bytes of a test file version: each position has its own byte, so any range can be
// checked; `salt` gives another version of the same length.
#pragma once

#include <cstdint>

#include "platform/Bytes.h"

namespace kessa::testing {

inline Bytes pattern(std::int64_t offset, std::int64_t length, std::uint8_t salt = 0) {
  Bytes bytes(static_cast<std::size_t>(length));
  for (std::int64_t index = 0; index < length; ++index) {
    const std::uint64_t position = static_cast<std::uint64_t>(offset + index);
    bytes[static_cast<std::size_t>(index)] =
        static_cast<std::uint8_t>((position * 31 + position / 251 + salt) & 0xff);
  }
  return bytes;
}

}  // namespace kessa::testing
