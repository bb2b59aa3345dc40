#include "native-smb/smb/wire/FileTime.h"

#include <limits>

#include "native-smb/smb/wire/LittleEndian.h"

namespace smb {

namespace {
// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kUnixEpochAsFiletime = 116444736000000000;
}  // namespace

std::uint64_t filetime(std::chrono::system_clock::time_point time) {
  const auto since1970 =
      std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
  const std::int64_t seconds = std::chrono::floor<std::chrono::seconds>(since1970).count();
  const std::int64_t nanos = since1970.count() - seconds * 1000000000;
  return static_cast<std::uint64_t>(seconds * 10000000 + kUnixEpochAsFiletime + nanos / 100);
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
