// Sizes the fetches of mounted reads that miss every cache. A miss that continues exactly where a
// recent fetch of the same file version ended counts as sequential, and each further
// continuation raises the fetch: 256 KiB, 512 KiB, then 1 MiB (never less than asked). A state
// counts for 10 seconds of the injected monotonic clock after its fetch. In memory only,
// bounded: 8 states per version key, and the map is trimmed at 128 keys. Safe for concurrent
// use: calls run one at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/Clock.h"
#include "platform/Mutex.h"

namespace kessa {

class ReadAhead {
 public:
  static constexpr double kStateLifetime = 10;
  static constexpr std::size_t kStatesPerKey = 8;
  static constexpr std::size_t kKeysBeforeTrim = 128;

  // `clock` (monotonic time) must outlive the object.
  explicit ReadAhead(const Clock& clock = Clock::system()) : clock_(clock) {}

  // The number of bytes to fetch at `offset` of the file version `version` (node id, ":",
  // head) of `size` bytes, for a read of `requested` bytes; records the fetch. Between
  // `requested` and size - offset inclusive. A `requested` past the end of the file is cut to
  // size - offset; a call outside its preconditions (offset < 0, offset >= size, requested < 1)
  // records nothing and returns 0.
  std::int64_t length(std::string_view version, std::int64_t offset, std::int64_t requested,
                      std::int64_t size) EXCLUDES(mutex_);

 private:
  struct State {
    std::int64_t end = 0;  // just past the last fetch granted for this stream
    int level = 0;         // continuations in a row, 0 to 3
    double expires = 0;    // monotonic seconds; the state counts while later than now
  };

  // Drops keys without a live state; empties the map when that is not enough.
  void trim(double now) REQUIRES(mutex_);

  // Constant after construction.
  const Clock& clock_;

  Mutex mutex_;
  std::unordered_map<std::string, std::vector<State>> recent_ GUARDED_BY(mutex_);
};

}  // namespace kessa
