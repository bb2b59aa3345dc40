/*
 * Converts between system clock times and 64-bit counts of 100-ns ticks since 1601, given as a
 * number or as little-endian bytes.
 */
#include "native-smb/smb/FileTime.h"

#include "native-smb/smb/LittleEndian.h"

namespace smb {

namespace {
// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kUnixEpochAsFiletime = 116444736000000000;
}  // namespace

std::uint64_t filetime(std::chrono::system_clock::time_point time) {
  const auto since1970 =
      std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
  // Rounding down keeps the rest between 0 and 999999999 before 1970 too: for -1 ns, seconds is -1
  // and nanos 999999999, so the result is one tick below the epoch, where truncation would give
  // the epoch itself.
  const std::int64_t seconds = std::chrono::floor<std::chrono::seconds>(since1970).count();
  const std::int64_t nanos = since1970.count() - seconds * 1000000000;
  return static_cast<std::uint64_t>(seconds * 10000000 + kUnixEpochAsFiletime + nanos / 100);
}

std::chrono::system_clock::time_point timeOfFiletime(std::uint64_t value) {
  const auto since1970 = static_cast<std::int64_t>(value) - kUnixEpochAsFiletime;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(since1970 * 100)));
}

kessa::Bytes filetimeBytes(std::chrono::system_clock::time_point time) {
  kessa::Bytes out;
  appendLittle(out, filetime(time));
  return out;
}

}  // namespace smb
