// The fetching both range sources share (RangeThumbnailSource, VideoThumbnailSource): a remote
// file read in aligned blocks of a fixed size, each fetched by the read function on a thread of
// the reader's own, one at a time, only when a copy needs a byte of it, and kept until the reader
// goes, so no block is read or charged twice. A copy waits for its fetch in slices of 0.05 s and
// looks at the deadline after each, so a passed deadline or a stop() ends it just after. The
// budget is charged when a read starts and never refunded.
//
// States: running → stopped (final). stop() is the one transition; it keeps the first failure
// given (none for a stop that is not a failure, such as the end of a render):
//   deadline passed during a copy         → cancelled
//   the next block would pass the budget  → dataLengthExceedsMaximum
//   a read of another count than asked    → badServerResponse
//   the read throws                       → readFailed
//   no thread for the read                → resourceUnavailable
// Each read in flight carries a token; an outcome whose token is not the one in flight (its
// reader stopped, or gave up on it) is dropped.
//
// Safe for concurrent use: copy() calls run one at a time (callbackLock_, which alone guards the
// blocks and the charges); stop() may come from any thread. Lock order: callbackLock_, mutex_.
// The read function must end soon after its stop token asks; the destructor waits for it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>

#include "platform/Bytes.h"
#include "platform/Clock.h"
#include "platform/Mutex.h"
#include "platform/TaskGroup.h"

namespace varnex {

class BlockReader {
 public:
  static constexpr double kWaitSlice = 0.05;

  // Why a reader stopped. The names follow the loading errors a movie framework reports.
  enum class Failure {
    noPermission,
    resourceUnavailable,
    cannotDecode,
    badServerResponse,
    dataLengthExceedsMaximum,
    readFailed,
    cancelled,
  };

  // Returns exactly the bytes of [offset, offset + length) of the file, or throws; called on a
  // thread of the reader, one call at a time, with a token that asks it to stop.
  using Read =
      std::function<kessa::Bytes(std::int64_t offset, std::int64_t length, std::stop_token)>;

  // A running reader of a file of `size` bytes in blocks of `blockSize`, which reads at most
  // `budget` bytes in all and serves nothing once `clock`'s monotonic time reaches `deadline`.
  // `clock` must outlive it. REQUIRES: blockSize > 0.
  BlockReader(std::int64_t size, std::int64_t blockSize, std::int64_t budget, double deadline,
              Read read, const kessa::Clock& clock);
  // Stops and waits for a read still running.
  ~BlockReader();
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // Writes the bytes of [offset, end) to `to`, fetching the blocks it does not hold yet, and
  // returns end − offset; 0 when the reader stopped or stops meanwhile. `to` must have room for
  // them. REQUIRES: 0 <= offset <= end <= size. Never throws.
  std::int64_t copy(std::uint8_t* to, std::int64_t offset, std::int64_t end)
      EXCLUDES(callbackLock_, mutex_);

  // The one transition; any thread, any number of times. Stops the read in flight.
  void stop(std::optional<Failure> why) EXCLUDES(mutex_);
  bool stopped() const EXCLUDES(mutex_);
  // Why the reader stopped; none while it runs or when it stopped without a failure.
  std::optional<Failure> failure() const EXCLUDES(mutex_);
  bool pastDeadline() const { return clock_.monotonicSeconds() >= deadline_; }

  // Bytes charged so far: every read started.
  std::int64_t charged() const EXCLUDES(callbackLock_);
  // Bytes of the blocks held: every read that succeeded.
  std::int64_t fetched() const EXCLUDES(callbackLock_);

 private:
  // The block of `length` bytes at `start`, read and awaited; none when the reader stops.
  std::optional<kessa::Bytes> fetch(std::int64_t start, std::int64_t length) EXCLUDES(mutex_);
  // Hands the outcome of the read with `token` (none for a throw) to the waiting fetch.
  void arrive(std::uint64_t token, std::optional<kessa::Bytes> bytes) EXCLUDES(mutex_);
  // REQUIRES: mutex_ held. Returns the task of the read in flight, to be asked to stop once
  // mutex_ is let go: its stop callbacks are the read function's, never run under the lock.
  [[nodiscard]] std::optional<std::stop_source> stopLocked(std::optional<Failure> why)
      REQUIRES(mutex_);

  // Constant after construction.
  const std::int64_t size_;
  const std::int64_t blockSize_;
  const std::int64_t budget_;
  const double deadline_;
  const Read read_;
  const kessa::Clock& clock_;

  mutable kessa::Mutex callbackLock_;
  std::map<std::int64_t, kessa::Bytes> blocks_ GUARDED_BY(callbackLock_);
  std::int64_t charged_ GUARDED_BY(callbackLock_) = 0;
  std::int64_t fetched_ GUARDED_BY(callbackLock_) = 0;

  mutable kessa::Mutex mutex_;
  std::condition_variable_any arrived_;
  bool stopped_ GUARDED_BY(mutex_) = false;
  std::optional<Failure> failure_ GUARDED_BY(mutex_);
  // The read in flight: its token and the source that stops its task.
  struct Flight {
    std::uint64_t token;
    std::stop_source task;
  };
  std::optional<Flight> flight_ GUARDED_BY(mutex_);
  std::uint64_t lastToken_ GUARDED_BY(mutex_) = 0;
  // The outcome of the read in flight once it arrived: its bytes, or none for a throw.
  std::optional<std::optional<kessa::Bytes>> outcome_ GUARDED_BY(mutex_);

  // Own synchronization; last, so its threads are joined before the rest goes.
  kessa::TaskGroup reads_;
};

}  // namespace varnex
