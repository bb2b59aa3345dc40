// Points in time as SMB and NTLM carry them: FILETIME, 100-nanosecond intervals since
// 1601-01-01 00:00 UTC, through the file times' own 100 ns ticks, so that the whole range a
// FILETIME names (1601 to 30828) converts both ways exactly. Stateless.
#pragma once

#include <cstdint>

#include "native-smb/interface/FileTimePoint.h"
#include "platform/Bytes.h"

namespace smb {

// FILETIME of `time`: the ticks since 1601; 0 for a time before 1601 and 0x7FFFFFFFFFFFFFFF
// (30828-09-14) for one after the last a FILETIME names.
std::uint64_t filetime(served::FileTimePoint time);

// The point in time of FILETIME `value`; values above 0x7FFFFFFFFFFFFFFF, which no FILETIME
// names, give the point of that one.
served::FileTimePoint timeOfFiletime(std::uint64_t value);

// The 8 little-endian bytes of filetime(time).
kessa::Bytes filetimeBytes(served::FileTimePoint time);

}  // namespace smb
