// Frames of the length-framed JSON channels as raw bytes, for tests that send what no writer
// would (a wrong length, a body cut short) or read a channel with their own time limits.
// Stateless.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/Bytes.h"
#include "platform/JsonFrame.h"

namespace kessa::testing {

// A header announcing `length`, then `body` as it stands (it need not be `length` bytes).
inline Bytes rawFrame(std::uint32_t length, std::string_view body) {
  const auto header = JsonFrame::header(length);
  Bytes frame(header.begin(), header.end());
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

// A true frame of `body`.
inline Bytes rawFrame(std::string_view body) {
  return rawFrame(static_cast<std::uint32_t>(body.size()), body);
}

}  // namespace kessa::testing
