// Sizes the fetches of mounted reads that miss every cache. A miss that continues exactly where a
// recent fetch of the same file version ended counts as sequential, and each further
// continuation raises the fetch: 256 KiB, 512 KiB, then 1 MiB (never less than asked). A stream
// at 1 MiB also keeps one window of 1 MiB on its way ahead of its reader (ahead()), so the next
// fetch runs while the reads before it are served; a miss inside the windows sent ahead fetches
// the rest of its mebibyte (joining the fetch on its way) and leaves the stream as it is. A state
// counts for 10 seconds of the injected monotonic clock after its last fetch. In memory only,
// bounded: 8 states per version key, and the map is trimmed at 128 keys. Safe for concurrent use:
// calls run one at a time.
#pragma once

#include <cstdint>
#include <optional>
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

  // Bytes to fetch in the background, before they are asked for.
  struct Window {
    std::int64_t offset = 0;
    std::int64_t length = 0;
    friend bool operator==(const Window&, const Window&) = default;
  };
  // Called for every mounted read of `version` (of `size` bytes) at `offset`, hit or miss (after
  // length() for a miss): once a stream fetching 1 MiB at a time is read from the start of its
  // last window on, the next window (1 MiB past the stream's end, cut at the end of the file),
  // which then counts as fetched; none otherwise.
  std::optional<Window> ahead(std::string_view version, std::int64_t offset, std::int64_t size)
      EXCLUDES(mutex_);

 private:
  struct State {
    std::int64_t end = 0;  // just past the last fetch granted for this stream
    int level = 0;         // continuations in a row, 0 to 3
    // Where the stream's last window begins; a read from here on sends the next one ahead. At
    // `end` for a stream below the top level, which reads nothing ahead.
    std::int64_t last = 0;
    // Where the windows sent ahead begin: [sent, end) was sent ahead (empty before the first).
    std::int64_t sent = 0;
    double expires = 0;  // monotonic seconds; the state counts while later than now
  };

  // Drops keys without a live state; empties the map when that is not enough.
  void trim(double now) REQUIRES(mutex_);

  // Constant after construction.
  const Clock& clock_;

  Mutex mutex_;
  std::unordered_map<std::string, std::vector<State>> recent_ GUARDED_BY(mutex_);
};

}  // namespace kessa
