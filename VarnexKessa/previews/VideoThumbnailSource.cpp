#include "VarnexKessa/previews/VideoThumbnailSource.h"

#include <algorithm>
#include <utility>

#include "VarnexKessa/previews/PreviewDecoder.h"

namespace varnex {

VideoThumbnailSource::VideoThumbnailSource(std::int64_t size, std::int64_t budget, double deadline,
                                           Read read, const kessa::Clock& clock)
    : size_(size),
      reader_(size, kBlockSize, std::max<std::int64_t>(budget, 0), deadline, std::move(read),
              clock) {}

std::optional<QImage> VideoThumbnailSource::render(std::int64_t size, const PreviewType& type,
                                                   std::int64_t budget, double timeout, Read read,
                                                   PreviewDecoder& decoder, std::stop_token stop,
                                                   const kessa::Clock& clock) {
  if (stop.stop_requested() || size < 1) return std::nullopt;
  VideoThumbnailSource source(size, budget, clock.monotonicSeconds() + timeout, std::move(read),
                              clock);
  if (source.reader_.pastDeadline()) return std::nullopt;
  std::optional<QImage> image;
  {
    const std::stop_callback cancelOnStop(stop, [&source] { source.cancel(); });
    image = decoder.decodeRanged(source, type, type.preferredExtension, timeout, stop);
  }
  // A frame counts only from a source that did not fail, in time, for a caller still waiting.
  if (source.failure() || source.reader_.pastDeadline() || stop.stop_requested()) image.reset();
  source.reader_.stop(std::nullopt);
  return image;
}

std::int64_t VideoThumbnailSource::copy(std::uint8_t* to, std::int64_t offset, std::int64_t count) {
  if (reader_.stopped()) return 0;
  if (reader_.pastDeadline()) {
    reader_.stop(Failure::cancelled);
    return 0;
  }
  // The decoder asks only inside the movie: a position past its end is a fault of the read.
  if (offset < 0 || offset > size_) {
    reader_.stop(Failure::badServerResponse);
    return 0;
  }
  if (count < 1 || offset == size_) return 0;
  return reader_.copy(to, offset, offset + std::min(size_ - offset, count));
}

}  // namespace varnex
