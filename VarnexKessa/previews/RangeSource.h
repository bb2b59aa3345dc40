// A file that a decoder reads piece by piece while only the blocks it touches are fetched, within
// a budget and a deadline: RangeThumbnailSource for images and PDF documents, VideoThumbnailSource
// for movies. Implementations say their own thread-safety; copy() may block while it fetches.
#pragma once

#include <cstdint>

namespace varnex {

class RangeSource {
 public:
  virtual ~RangeSource() = default;

  virtual std::int64_t size() const = 0;

  // Writes up to `count` bytes of the file from `offset` to `to` and returns how many: all that
  // the file holds there, or 0 (end of data, or the source stopped, or stops now). `to` must have
  // room for `count` bytes. Never throws.
  virtual std::int64_t copy(std::uint8_t* to, std::int64_t offset, std::int64_t count) = 0;

  // Stops the source and any read in flight; any thread, any number of times.
  virtual void cancel() = 0;
  virtual bool stopped() const = 0;
};

}  // namespace varnex
