// Lets a decoder read a remote file as if it were in memory while only the 256 KiB blocks it
// touches are fetched, within a byte budget and a deadline. A decoder thread calls copy(), which
// blocks while the block is fetched by the read function on a thread of the source's own; the
// fetch is watched in slices of 0.05 s, so a passed deadline or a cancel() ends it promptly.
// Nothing is fetched ahead; blocks are kept until the source is destroyed and never fetched or
// counted twice.
//
// A source runs until it stops, and then serves nothing again: cancel(), a passed deadline, a
// request or a total over the budget, a read that throws or returns another count than asked.
// A position outside the file or a count below 1 gives 0 without stopping it.
//
// Safe for concurrent use: copy() calls run one at a time (callbackLock_, which alone guards the
// blocks), and cancel() may come from any thread. Lock order: callbackLock_, then mutex_.
// The read function must end soon after its stop token asks it to; the destructor waits for it.
#pragma once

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

class RangeThumbnailSource : public RangeSource {
 public:
  static constexpr std::int64_t kBlockSize = 262'144;
  static constexpr double kWaitSlice = 0.05;

  // Returns exactly the bytes of [offset, offset + length) of the file, or throws; called on a
  // thread of the source, one call at a time, with a token that asks it to stop on cancel().
  using Read =
      std::function<kessa::Bytes(std::int64_t offset, std::int64_t length, std::stop_token)>;

  // A running source over a file of `size` bytes that fetches at most `budget` bytes in all and
  // serves nothing once `clock`'s monotonic time reaches `deadline`. `clock` must outlive it.
  RangeThumbnailSource(std::int64_t size, std::int64_t budget, double deadline, Read read,
                       const kessa::Clock& clock = kessa::Clock::system());
  // Cancels and waits for a read still running.
  ~RangeThumbnailSource() override;
  RangeThumbnailSource(const RangeThumbnailSource&) = delete;
  RangeThumbnailSource& operator=(const RangeThumbnailSource&) = delete;

  std::int64_t size() const override { return size_; }

  // Writes up to `count` bytes of the file from `offset` to `to` and returns how many: all
  // that the file holds there, or 0 (end of data, or the source stopped, or stops now). `to`
  // must have room for `count` bytes. Never throws.
  std::int64_t copy(std::uint8_t* to, std::int64_t offset, std::int64_t count) override
      EXCLUDES(callbackLock_, mutex_);

  // Stops the source and any read in flight; any thread, any number of times.
  void cancel() override EXCLUDES(mutex_);

  bool stopped() const override EXCLUDES(mutex_);
  // Bytes fetched so far.
  std::int64_t used() const EXCLUDES(callbackLock_);

 private:
  // The block of `length` bytes at `start`, fetched and awaited; none when the source stops or
  // the read fails or gives another count.
  std::optional<kessa::Bytes> fetch(std::int64_t start, std::int64_t length) EXCLUDES(mutex_);
  // Hands a read's outcome (none for a failure) to the waiting fetch.
  void finish(std::optional<kessa::Bytes> result) EXCLUDES(mutex_);
  bool pastDeadline() const { return clock_.monotonicSeconds() >= deadline_; }

  // Constant after construction.
  const std::int64_t size_;
  const std::int64_t budget_;
  const double deadline_;
  const Read read_;
  const kessa::Clock& clock_;

  mutable kessa::Mutex callbackLock_;
  std::map<std::int64_t, kessa::Bytes> blocks_ GUARDED_BY(callbackLock_);
  std::int64_t used_ GUARDED_BY(callbackLock_) = 0;

  mutable kessa::Mutex mutex_;
  std::condition_variable_any arrived_;
  bool stopped_ GUARDED_BY(mutex_) = false;
  // Set when the read in flight ended: its bytes, or none for a failure.
  std::optional<std::optional<kessa::Bytes>> response_ GUARDED_BY(mutex_);
  std::optional<std::stop_source> task_ GUARDED_BY(mutex_);

  // Own synchronization; last, so its threads are joined before the rest goes.
  kessa::TaskGroup reads_;
};

}  // namespace varnex
