// Points in time as SMB and NTLM carry them: FILETIME, 100-nanosecond intervals since
// 1601-01-01 00:00 UTC. Stateless.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/Bytes.h"

namespace smb {

// FILETIME of `time` (floored to 100 ns); defined for every point the system clock holds.
std::uint64_t filetime(std::chrono::system_clock::time_point time);

// The point in time of FILETIME `value`; none when the system clock cannot hold it (it spans
// about 1678 to 2262 with nanosecond ticks).
std::optional<std::chrono::system_clock::time_point> timeOfFiletime(std::uint64_t value);

// The 8 little-endian bytes of filetime(time).
kessa::Bytes filetimeBytes(std::chrono::system_clock::time_point time);

}  // namespace smb
