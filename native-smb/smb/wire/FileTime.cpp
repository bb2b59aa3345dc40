#include "native-smb/smb/wire/FileTime.h"

#include <limits>

#include "native-smb/smb/wire/LittleEndian.h"

namespace smb {

namespace {
// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kUnixEpochAsFiletime = 116444736000000000;
}  // namespace

std::uint64_t filetime(std::chrono::system_clock::time_point time) {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;  // 100 ns
  // Floored to whole ticks by division, which cannot overflow at the clock's ends (splitting off
  // whole seconds and multiplying back did, for times near 1677). The clock spans about 1677 to
  // 2262, all after 1601, so the sum is never negative.
  const Ticks since1970 = std::chrono::floor<Ticks>(time.time_since_epoch());
  return static_cast<std::uint64_t>(since1970.count() + kUnixEpochAsFiletime);
}

std::optional<std::chrono::system_clock::time_point> timeOfFiletime(std::uint64_t value) {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;  // 100 ns
  using Clock = std::chrono::system_clock;
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  const Ticks since1970(static_cast<std::int64_t>(value) - kUnixEpochAsFiletime);
  if (since1970 < std::chrono::duration_cast<Ticks>(Clock::duration::min()) ||
      since1970 > std::chrono::duration_cast<Ticks>(Clock::duration::max())) {
    return std::nullopt;
  }
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(since1970));
}

kessa::Bytes filetimeBytes(std::chrono::system_clock::time_point time) {
  kessa::Bytes out;
  appendLittle(out, filetime(time));
  return out;
}

}  // namespace smb
