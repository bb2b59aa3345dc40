// Lets the movie decoder read a remote movie as if it were in memory while only the 65,536-byte
// blocks it touches are fetched, one read at a time, within a byte budget and before a deadline on
// the clock that keeps counting through system sleep. The decoder's reads arrive through copy()
// on the decoding thread, which blocks while the block is fetched by the read function on a
// thread of the source's own; that wait is watched in slices of 0.05 s, so a passed deadline or
// a cancel() ends it just after. Every block read is kept for the life of the source, so a block
// is never read or charged twice. The budget is charged when a read starts and never refunded.
//
// States: running → stopped (final). stop() is the one transition; it records the failure that
// ended the source (none for a stop that is not a failure, such as the end of a render):
//   cancel() / deadline passed           → cancelled
//   the next block would pass the budget → dataLengthExceedsMaximum
//   a position past the size             → badServerResponse
//   a read of another count than asked   → badServerResponse
//   the read throws                      → readFailed
// Each read in flight carries a token; an outcome whose token is not the one in flight (its
// source stopped or gave up on it) is dropped.
//
// Safe for concurrent use: copy() calls run one at a time (callbackLock_, which alone guards the
// blocks and the charge); cancel() may come from any thread. Lock order: callbackLock_, mutex_.
// The read function must end soon after its stop token asks; the destructor waits for it.
#pragma once

#include <QImage>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>

#include "VarnexKessa/browser/thumbnails/RangeSource.h"
#include "platform/Bytes.h"
#include "platform/Clock.h"
#include "platform/Mutex.h"
#include "platform/TaskGroup.h"

namespace varnex {

class PreviewDecoder;
struct PreviewType;

class VideoThumbnailSource : public RangeSource {
 public:
  static constexpr std::int64_t kBlockSize = 65'536;
  static constexpr double kWaitSlice = 0.05;

  // Why a source stopped. The names follow the loading errors a movie framework reports.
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
  // thread of the source, one call at a time, with a token that asks it to stop.
  using Read =
      std::function<kessa::Bytes(std::int64_t offset, std::int64_t length, std::stop_token)>;

  // A running source over a movie of `size` bytes that reads at most `budget` bytes (0 when
  // negative) and serves nothing once `clock`'s monotonic time reaches `deadline`. `clock` must
  // outlive it.
  VideoThumbnailSource(std::int64_t size, std::int64_t budget, double deadline, Read read,
                       const kessa::Clock& clock = kessa::Clock::system());
  // Cancels and waits for a read still running.
  ~VideoThumbnailSource() override;
  VideoThumbnailSource(const VideoThumbnailSource&) = delete;
  VideoThumbnailSource& operator=(const VideoThumbnailSource&) = delete;

  // The first frame of a movie of `size` bytes and `type`, decoded by `decoder` from reads of at
  // most `budget` bytes within `timeout` seconds; none at once when `stop` asked or the size is
  // below 1, and none when the source stopped for a failure, the time passed or `stop` asked
  // meanwhile (which also cancels the read in flight). Never throws.
  static std::optional<QImage> render(std::int64_t size, const PreviewType& type,
                                      std::int64_t budget, double timeout, Read read,
                                      PreviewDecoder& decoder, std::stop_token stop = {},
                                      const kessa::Clock& clock = kessa::Clock::system());

  std::int64_t size() const override { return size_; }
  std::int64_t copy(std::uint8_t* to, std::int64_t offset, std::int64_t count) override
      EXCLUDES(callbackLock_, mutex_);
  void cancel() override EXCLUDES(mutex_);
  bool stopped() const override EXCLUDES(mutex_);

  // Why the source stopped; none while it runs or when it stopped without a failure.
  std::optional<Failure> failure() const EXCLUDES(mutex_);
  // Bytes charged so far.
  std::int64_t spent() const EXCLUDES(callbackLock_);

 private:
  // The block of `length` bytes at `start`, read and awaited; none when the source stops.
  std::optional<kessa::Bytes> fetch(std::int64_t start, std::int64_t length) EXCLUDES(mutex_);
  // The read step: hands the outcome of the read with `token` (none for a throw) to the wait.
  void arrive(std::uint64_t token, std::optional<kessa::Bytes> bytes) EXCLUDES(mutex_);
  // REQUIRES: mutex_ held. The one transition; the first failure given is kept. Returns the
  // task of the read in flight, to be asked to stop once mutex_ is let go: its stop callbacks
  // are the read function's, never run under the lock.
  [[nodiscard]] std::optional<std::stop_source> stopLocked(std::optional<Failure> why)
      REQUIRES(mutex_);
  void stop(std::optional<Failure> why) EXCLUDES(mutex_);
  bool pastDeadline() const { return clock_.monotonicSeconds() >= deadline_; }

  // Constant after construction.
  const std::int64_t size_;
  const std::int64_t budget_;
  const double deadline_;
  const Read read_;
  const kessa::Clock& clock_;

  mutable kessa::Mutex callbackLock_;
  std::map<std::int64_t, kessa::Bytes> cache_ GUARDED_BY(callbackLock_);
  std::int64_t spent_ GUARDED_BY(callbackLock_) = 0;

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
