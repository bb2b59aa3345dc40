// Lets the movie decoder read a remote movie as if it were in memory while only the 65,536-byte
// blocks it touches are fetched, one read at a time, within a byte budget and before a deadline on
// the clock that keeps counting through system sleep (BlockReader: the decoder's reads arrive
// through copy() on the decoding thread, which blocks while the block is fetched on a thread of
// the reader's own, watched in slices of 0.05 s, so a passed deadline or a cancel() ends it just
// after). Every block read is kept for the life of the source, so a block is never read or
// charged twice. The budget is charged when a read starts and never refunded.
//
// States: running → stopped (final), as BlockReader's, which records the failure that ended the
// source (none for a stop that is not a failure, such as the end of a render):
//   cancel() / deadline passed           → cancelled
//   the next block would pass the budget → dataLengthExceedsMaximum
//   a position past the size             → badServerResponse
//   a read of another count than asked   → badServerResponse
//   the read throws                      → readFailed
// An outcome of a read the source gave up on is dropped.
//
// Safe for concurrent use: copy() calls run one at a time; cancel() may come from any thread.
// The read function must end soon after its stop token asks; the destructor waits for it.
#pragma once

#include <QImage>
#include <cstdint>
#include <optional>
#include <stop_token>

#include "VarnexKessa/previews/BlockReader.h"
#include "VarnexKessa/previews/RangeSource.h"
#include "platform/Clock.h"

namespace varnex {

class PreviewDecoder;
struct PreviewType;

class VideoThumbnailSource : public RangeSource {
 public:
  static constexpr std::int64_t kBlockSize = 65'536;

  // Why a source stopped. The names follow the loading errors a movie framework reports.
  using Failure = BlockReader::Failure;

  // Returns exactly the bytes of [offset, offset + length) of the file, or throws; called on a
  // thread of the source, one call at a time, with a token that asks it to stop.
  using Read = BlockReader::Read;

  // A running source over a movie of `size` bytes that reads at most `budget` bytes (0 when
  // negative) and serves nothing once `clock`'s monotonic time reaches `deadline`. `clock` must
  // outlive it.
  VideoThumbnailSource(std::int64_t size, std::int64_t budget, double deadline, Read read,
                       const kessa::Clock& clock = kessa::Clock::system());
  // Cancels and waits for a read still running (the reader's own end).
  ~VideoThumbnailSource() override = default;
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
  std::int64_t copy(std::uint8_t* to, std::int64_t offset, std::int64_t count) override;
  void cancel() override { reader_.stop(Failure::cancelled); }
  bool stopped() const override { return reader_.stopped(); }

  // Why the source stopped; none while it runs or when it stopped without a failure.
  std::optional<Failure> failure() const { return reader_.failure(); }
  // Bytes charged so far.
  std::int64_t spent() const { return reader_.charged(); }

 private:
  // Constant after construction.
  const std::int64_t size_;

  BlockReader reader_;
};

}  // namespace varnex
