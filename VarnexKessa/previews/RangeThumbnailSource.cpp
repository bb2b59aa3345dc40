/*
 * Sets the limits of one file and one budget in front of a block reader that fetches and counts.
 */
#include "VarnexKessa/previews/RangeThumbnailSource.h"

#include <algorithm>
#include <utility>

namespace varnex {

RangeThumbnailSource::RangeThumbnailSource(std::int64_t size, std::int64_t budget, double deadline,
                                           Read read, const kessa::Clock& clock)
    : size_(size),
      budget_(budget),
      reader_(size, kBlockSize, budget, deadline, std::move(read), clock) {}

std::int64_t RangeThumbnailSource::copy(std::uint8_t* to, std::int64_t offset, std::int64_t count) {
  if (reader_.stopped() || offset < 0 || offset >= size_ || count < 1) return 0;
  if (reader_.pastDeadline()) {
    cancel();
    return 0;
  }
  // A request the whole budget could not serve stops the source before anything is fetched.
  const std::int64_t want = std::min(size_ - offset, count);
  // Compares the count after cutting it at the file's end: with size 1,000, budget 600 and offset
  // 900, a count of 5,000 wants only 100 and is served.
  if (want > budget_) {
    cancel();
    return 0;
  }
  return reader_.copy(to, offset, offset + want);
}

void RangeThumbnailSource::cancel() { reader_.stop(BlockReader::Failure::cancelled); }

}  // namespace varnex
