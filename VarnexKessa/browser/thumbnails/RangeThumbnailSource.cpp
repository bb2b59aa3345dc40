/*
 * Copies byte ranges of a content of known size for a caller that waits, reading whole blocks and
 * keeping them for later calls. copy() goes through the range block by block; fetch() starts a
 * read as a task and waits, and finish() hands over its result. callbackLock_ admits one copy() at
 * a time and covers the blocks and used_, while mutex_ covers stopped_, response_ and task_. Once
 * stopped_ is set it stays set, and later copies return 0.
 */
#include "VarnexKessa/browser/thumbnails/RangeThumbnailSource.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "VarnexKessa/browser/thumbnails/SteadyDeadline.h"
namespace varnex {

RangeThumbnailSource::RangeThumbnailSource(std::int64_t size, std::int64_t budget, double deadline,
                                           Read read, const kessa::Clock& clock)
    : size_(size), budget_(budget), deadline_(deadline), read_(std::move(read)), clock_(clock) {}

RangeThumbnailSource::~RangeThumbnailSource() { cancel(); }

std::int64_t RangeThumbnailSource::copy(std::uint8_t* to, std::int64_t offset, std::int64_t count) {
  kessa::MutexLock callback(callbackLock_);
  if (stopped() || offset < 0) return 0;
  // Nothing to copy is no failure: this returns 0 without stopping the source, unlike the cases
  // below.
  if (offset >= size_ || count < 1) return 0;
  if (pastDeadline()) {
    cancel();
    return 0;
  }
  const std::int64_t want = std::min(size_ - offset, count);
  // Such a request cannot be met even from kept blocks, whose total stays within the budget.
  if (want > budget_) {
    cancel();
    return 0;
  }
  std::int64_t copied = 0;
  while (copied < want) {
    // A stop part way returns 0, although earlier pieces have already been written to the buffer.
    if (stopped() || pastDeadline()) {
      cancel();
      return 0;
    }
    const std::int64_t position = offset + copied;
    // Rounds down to the block's start. If blocks were 100 long, position 250 would lie 50 into
    // the block at 200; 120 wanted bytes would then take 50 from it and 70 from the next.
    const std::int64_t start = position / kBlockSize * kBlockSize;
    auto block = blocks_.find(start);
    if (block == blocks_.end()) {
      const std::int64_t length = std::min(size_ - start, kBlockSize);
      // The budget counts whole blocks read, not bytes copied, so a kept block costs nothing more.
      if (used_ + length > budget_) {
        cancel();
        return 0;
      }
      std::optional<kessa::Bytes> bytes = fetch(start, length);
      if (!bytes || static_cast<std::int64_t>(bytes->size()) != length) {
        cancel();
        return 0;
      }
      block = blocks_.emplace(start, std::move(*bytes)).first;
      used_ += length;
    }
    const std::int64_t within = position - start;
    const std::int64_t piece =
        std::min(static_cast<std::int64_t>(block->second.size()) - within, want - copied);
    std::memcpy(to + copied, block->second.data() + within, static_cast<std::size_t>(piece));
    copied += piece;
  }
  return copied;
}

std::optional<kessa::Bytes> RangeThumbnailSource::fetch(std::int64_t start, std::int64_t length) {
  kessa::MutexLock lock(mutex_);
  if (stopped_) return std::nullopt;
  response_.reset();
  try {
    // mutex_ is held here, so a read that ends at once waits in finish() until the wait below
    // releases it.
    task_ = reads_.start([this, start, length](std::stop_token token) {
      std::optional<kessa::Bytes> result;
      try {
        result = read_(start, length, token);
      } catch (...) {
        // Any failure of the read stops the source the same way.
      }
      finish(std::move(result));
    });
  } catch (const std::system_error&) {
    stopped_ = true;
    return std::nullopt;
  }

  std::optional<kessa::Bytes> result;
  for (;;) {
    // The outer optional says that the read has ended, the inner one whether it gave bytes, so a
    // failed read ends the wait too.
    if (response_) break;
    if (stopped_ || pastDeadline()) {
      stopped_ = true;
      std::optional<std::stop_source> task = std::exchange(task_, std::nullopt);
      // request_stop() runs stop callbacks on this thread, so mutex_ is released first in case one
      // of them needs it.
      lock.unlock();
      if (task) task->request_stop();
      return std::nullopt;
    }
    // Waits in short slices so that pastDeadline() is asked again even when nothing notifies.
    lock.waitUntil(arrived_, std::stop_token{}, steadyIn(kWaitSlice),
                   [&]() REQUIRES(mutex_) { return response_.has_value() || stopped_; });
  }
  result = std::move(*response_);
  response_.reset();
  task_.reset();
  return result;
}

void RangeThumbnailSource::finish(std::optional<kessa::Bytes> result) {
  kessa::MutexLock lock(mutex_);
  // A result arriving after the stop is dropped.
  if (!stopped_) response_.emplace(std::move(result));
  arrived_.notify_all();
}

// Takes mutex_ but not callbackLock_, so copy() can call it while holding that lock, and another
// thread can end a waiting fetch().
void RangeThumbnailSource::cancel() {
  std::optional<std::stop_source> task;
  {
    kessa::MutexLock lock(mutex_);
    stopped_ = true;
    task = std::exchange(task_, std::nullopt);
    arrived_.notify_all();
  }
  if (task) task->request_stop();
}

bool RangeThumbnailSource::stopped() const {
  kessa::MutexLock lock(mutex_);
  return stopped_;
}

std::int64_t RangeThumbnailSource::used() const {
  // Waits for a copy() in progress to end.
  kessa::MutexLock lock(callbackLock_);
  return used_;
}

}  // namespace varnex
