/*
 * Feeds a decoder the bytes of a remote movie block by block, holding the decoding thread in
 * copy() until a missing block has come. copy() cuts a request at block borders and takes the
 * pieces from cache_; on a miss it charges the budget and calls fetch(), which starts the read in
 * reads_ and waits on arrived_ until arrive() hands over the outcome or the source stops. Every
 * stop passes through stopLocked(), and from then on copy() gives 0. render() wraps one whole
 * decode in a source of its own.
 */
#include "VarnexKessa/browser/thumbnails/VideoThumbnailSource.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "VarnexKessa/browser/thumbnails/PreviewDecoder.h"
#include "VarnexKessa/browser/thumbnails/SteadyDeadline.h"

namespace varnex {

VideoThumbnailSource::VideoThumbnailSource(std::int64_t size, std::int64_t budget, double deadline,
                                           Read read, const kessa::Clock& clock)
    : size_(size),
      budget_(std::max<std::int64_t>(budget, 0)),
      deadline_(deadline),
      read_(std::move(read)),
      clock_(clock) {}

VideoThumbnailSource::~VideoThumbnailSource() { cancel(); }

std::optional<QImage> VideoThumbnailSource::render(std::int64_t size, const PreviewType& type,
                                                   std::int64_t budget, double timeout, Read read,
                                                   PreviewDecoder& decoder, std::stop_token stop,
                                                   const kessa::Clock& clock) {
  if (stop.stop_requested() || size < 1) return std::nullopt;
  VideoThumbnailSource source(size, budget, clock.monotonicSeconds() + timeout, std::move(read),
                              clock);
  // A timeout of 0 or less ends here, before the decoder is called.
  if (source.pastDeadline()) return std::nullopt;
  std::optional<QImage> image;
  {
    // The callback refers to the local source, so it lives in an inner scope: its destructor
    // unregisters it and waits for a call already running on another thread.
    const std::stop_callback cancelOnStop(stop, [&source] { source.cancel(); });
    image = decoder.decodeRanged(source, type, type.preferredExtension, timeout, stop);
  }
  // A frame counts only from a source that did not fail, in time, for a caller still waiting.
  if (source.failure() || source.pastDeadline() || stop.stop_requested()) image.reset();
  source.stop(std::nullopt);
  return image;
}

std::int64_t VideoThumbnailSource::copy(std::uint8_t* to, std::int64_t offset, std::int64_t count) {
  kessa::MutexLock callback(callbackLock_);
  if (stopped()) return 0;
  if (pastDeadline()) {
    stop(Failure::cancelled);
    return 0;
  }
  if (offset < 0 || offset > size_) {
    stop(Failure::badServerResponse);
    return 0;
  }
  if (count < 1 || offset == size_) return 0;
  // The count is cut to what the file holds before it is added, so a huge count cannot overflow
  // the sum.
  const std::int64_t end = offset + std::min(size_ - offset, count);
  std::int64_t position = offset;
  while (position < end) {
    // Rounds down to the block's start. For offset 65,000 and count 1,000 in a long file, the
    // first pass copies 536 bytes from block 0 at skip 65,000, the second 464 from block 65,536 at
    // skip 0.
    const std::int64_t start = position / kBlockSize * kBlockSize;
    auto block = cache_.find(start);
    if (block == cache_.end()) {
      // The last block may be short: in a file of 100,000 bytes the block at 65,536 has 34,464.
      const std::int64_t length = std::min(size_ - start, kBlockSize);
      if (budget_ - spent_ < length) {
        stop(Failure::dataLengthExceedsMaximum);
        return 0;
      }
      spent_ += length;
      std::optional<kessa::Bytes> bytes = fetch(start, length);
      // Pieces of earlier blocks may already be in the caller's buffer, yet the whole call counts
      // as 0.
      if (!bytes) return 0;
      block = cache_.emplace(start, std::move(*bytes)).first;
    }
    const std::int64_t skip = position - start;
    const std::int64_t piece =
        std::min(static_cast<std::int64_t>(block->second.size()) - skip, end - position);
    std::memcpy(to + (position - offset), block->second.data() + skip,
                static_cast<std::size_t>(piece));
    position += piece;
  }
  return end - offset;
}

std::optional<kessa::Bytes> VideoThumbnailSource::fetch(std::int64_t start, std::int64_t length) {
  kessa::MutexLock lock(mutex_);
  if (stopped_) return std::nullopt;
  const std::uint64_t token = ++lastToken_;
  outcome_.reset();
  try {
    // mutex_ stays held from here until the wait, so even a read that ends at once finds flight_
    // set when arrive() gets the lock; otherwise its outcome would be dropped as late.
    std::stop_source task = reads_.start([this, token, start, length](std::stop_token stopToken) {
      std::optional<kessa::Bytes> bytes;
      try {
        bytes = read_(start, length, stopToken);
      } catch (...) {
        // Any failure of the read ends the source the same way.
      }
      arrive(token, std::move(bytes));
    });
    flight_ = Flight{token, std::move(task)};
  } catch (const std::system_error&) {
    (void)stopLocked(Failure::resourceUnavailable);
    return std::nullopt;
  }
  for (;;) {
    if (stopped_) return std::nullopt;
    if (outcome_) break;
    if (pastDeadline()) {
      std::optional<std::stop_source> task = stopLocked(Failure::cancelled);
      lock.unlock();
      if (task) task->request_stop();
      return std::nullopt;
    }
    // The deadline is on the clock that counts through sleep, which no condition variable
    // waits on: the wait is cut in slices and the clock read after each.
    lock.waitUntil(arrived_, std::stop_token{}, steadyIn(kWaitSlice),
                   [&]() REQUIRES(mutex_) { return outcome_.has_value() || stopped_; });
  }
  std::optional<kessa::Bytes> bytes = std::move(*outcome_);
  outcome_.reset();
  if (!bytes) {
    (void)stopLocked(Failure::readFailed);
    return std::nullopt;
  }
  if (static_cast<std::int64_t>(bytes->size()) != length) {
    (void)stopLocked(Failure::badServerResponse);
    return std::nullopt;
  }
  return bytes;
}

void VideoThumbnailSource::arrive(std::uint64_t token, std::optional<kessa::Bytes> bytes) {
  kessa::MutexLock lock(mutex_);
  // A late outcome, of a read given up on or of a stopped source, changes nothing.
  if (stopped_ || !flight_ || flight_->token != token) return;
  flight_.reset();
  // The outer optional gets a value even when the read threw and the inner one is empty, which is
  // how the wait tells a failed read from one still running.
  outcome_.emplace(std::move(bytes));
  arrived_.notify_all();
}

std::optional<std::stop_source> VideoThumbnailSource::stopLocked(std::optional<Failure> why) {
  // Only the first stop sets the reason, so the destructor's cancel() leaves an earlier failure,
  // or a stop without one, as it was.
  if (!stopped_) failure_ = why;
  stopped_ = true;
  std::optional<std::stop_source> task;
  if (flight_) task = std::move(flight_->task);
  flight_.reset();
  outcome_.reset();
  arrived_.notify_all();
  return task;
}

void VideoThumbnailSource::stop(std::optional<Failure> why) {
  std::optional<std::stop_source> task;
  {
    kessa::MutexLock lock(mutex_);
    task = stopLocked(why);
  }
  if (task) task->request_stop();
}

void VideoThumbnailSource::cancel() { stop(Failure::cancelled); }

bool VideoThumbnailSource::stopped() const {
  kessa::MutexLock lock(mutex_);
  return stopped_;
}

std::optional<VideoThumbnailSource::Failure> VideoThumbnailSource::failure() const {
  kessa::MutexLock lock(mutex_);
  return failure_;
}

std::int64_t VideoThumbnailSource::spent() const {
  // copy() holds this lock while it waits for a block, so a call from another thread waits as
  // long.
  kessa::MutexLock lock(callbackLock_);
  return spent_;
}

}  // namespace varnex
