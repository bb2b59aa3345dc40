/*
 * Converts between file times counted from 1970 and FILETIME counted from 1601 by shifting the
 * tick count by a fixed offset. Both use 100 ns ticks, so nothing is rounded; values outside the
 * range are clamped. For example, 1970-01-01 itself has count 0 and gives 116444736000000000.
 */
#include "native-smb/smb/wire/FileTime.h"

#include <limits>

#include "native-smb/smb/wire/LittleEndian.h"

namespace smb {

namespace {
// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kUnixEpochAsFiletime = 116444736000000000;
constexpr std::int64_t kLatestFiletime = std::numeric_limits<std::int64_t>::max();
}  // namespace

std::uint64_t filetime(served::FileTimePoint time) {
  const std::int64_t since1970 = time.time_since_epoch().count();
  // Both ends are checked before adding, so the sum never overflows.
  if (since1970 < -kUnixEpochAsFiletime) return 0;
  if (since1970 > kLatestFiletime - kUnixEpochAsFiletime) return kLatestFiletime;
  return static_cast<std::uint64_t>(since1970 + kUnixEpochAsFiletime);
}

served::FileTimePoint timeOfFiletime(std::uint64_t value) {
  // Clamping comes before the cast, which would otherwise turn large values negative. With `ticks`
  // at least 0, the subtraction below cannot overflow.
  const std::int64_t ticks = value > static_cast<std::uint64_t>(kLatestFiletime)
                                 ? kLatestFiletime
                                 : static_cast<std::int64_t>(value);
  return served::FileTimePoint(served::FileTicks(ticks - kUnixEpochAsFiletime));
}

kessa::Bytes filetimeBytes(served::FileTimePoint time) {
  kessa::Bytes out;
  appendLittle(out, filetime(time));
  return out;
}

}  // namespace smb
