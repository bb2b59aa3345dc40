// Lets a decoder read a remote file as if it were in memory while only the 256 KiB blocks it
// touches are fetched, within a byte budget and a deadline (BlockReader: a decoder thread's copy()
// blocks while the block is fetched on a thread of the reader's own, watched in slices of 0.05 s,
// so a passed deadline or a cancel() ends it promptly). Nothing is fetched ahead; blocks are kept
// until the source is destroyed and never fetched or counted twice.
//
// A source runs until it stops, and then serves nothing again: cancel(), a passed deadline, a
// request or a total over the budget, a read that throws or returns another count than asked.
// A position outside the file or a count below 1 gives 0 without stopping it.
//
// Safe for concurrent use: copy() calls run one at a time, and cancel() may come from any thread.
// The read function must end soon after its stop token asks it to; the destructor waits for it.
#pragma once

#include <cstdint>

#include "VarnexKessa/previews/BlockReader.h"
#include "VarnexKessa/previews/RangeSource.h"
#include "platform/Clock.h"

namespace varnex {

class RangeThumbnailSource : public RangeSource {
 public:
  static constexpr std::int64_t kBlockSize = 262'144;

  // Returns exactly the bytes of [offset, offset + length) of the file, or throws; called on a
  // thread of the source, one call at a time, with a token that asks it to stop on cancel().
  using Read = BlockReader::Read;

  // A running source over a file of `size` bytes that fetches at most `budget` bytes in all and
  // serves nothing once `clock`'s monotonic time reaches `deadline`. `clock` must outlive it.
  RangeThumbnailSource(std::int64_t size, std::int64_t budget, double deadline, Read read,
                       const kessa::Clock& clock = kessa::Clock::system());
  // Cancels and waits for a read still running (the reader's own end).
  ~RangeThumbnailSource() override = default;
  RangeThumbnailSource(const RangeThumbnailSource&) = delete;
  RangeThumbnailSource& operator=(const RangeThumbnailSource&) = delete;

  std::int64_t size() const override { return size_; }

  // Writes up to `count` bytes of the file from `offset` to `to` and returns how many: all
  // that the file holds there, or 0 (end of data, or the source stopped, or stops now). `to`
  // must have room for `count` bytes. Never throws.
  std::int64_t copy(std::uint8_t* to, std::int64_t offset, std::int64_t count) override;

  // Stops the source and any read in flight; any thread, any number of times.
  void cancel() override;

  bool stopped() const override { return reader_.stopped(); }
  // Bytes fetched so far.
  std::int64_t used() const { return reader_.fetched(); }

 private:
  // Constant after construction.
  const std::int64_t size_;
  const std::int64_t budget_;

  BlockReader reader_;
};

}  // namespace varnex
