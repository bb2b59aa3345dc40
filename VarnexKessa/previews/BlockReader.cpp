/*
 * Hands out file bytes from a map of whole blocks and gets each missing block through a task that
 * reports back into a single outcome slot. copy() holds callbackLock_ throughout, while fetch()
 * lets go of mutex_ as it waits on arrived_, so the task's arrive() and a stop() from another
 * thread can get in. Control passes from copy() to fetch(), on to the task, and back through
 * arrive(). Each way of stopping goes through stopLocked(), which empties the slot and wakes the
 * waiting fetch.
 */
#include "VarnexKessa/previews/BlockReader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "VarnexKessa/previews/SteadyDeadline.h"

namespace varnex {

BlockReader::BlockReader(std::int64_t size, std::int64_t blockSize, std::int64_t budget,
                         double deadline, Read read, const kessa::Clock& clock)
    : size_(size),
      blockSize_(blockSize),
      budget_(budget),
      deadline_(deadline),
      read_(std::move(read)),
      clock_(clock) {}

BlockReader::~BlockReader() { stop(Failure::cancelled); }

// An empty range gives 0 as well, even from a running reader, so stopped() is what tells the two
// apart. When a stop causes the 0, part of `to` may already have been written.
std::int64_t BlockReader::copy(std::uint8_t* to, std::int64_t offset, std::int64_t end) {
  kessa::MutexLock callback(callbackLock_);
  std::int64_t position = offset;
  while (position < end) {
    if (stopped()) return 0;
    if (pastDeadline()) {
      stop(Failure::cancelled);
      return 0;
    }
    // With blocks of 100 and a size of 250, position 230 gives start 200, length 50 and skip 30,
    // so at most 20 bytes come from this block.
    const std::int64_t start = position / blockSize_ * blockSize_;
    auto block = blocks_.find(start);
    if (block == blocks_.end()) {
      const std::int64_t length = std::min(size_ - start, blockSize_);
      // The whole block counts against the budget, even when the copy wants a single byte of it.
      if (budget_ - charged_ < length) {
        stop(Failure::dataLengthExceedsMaximum);
        return 0;
      }
      charged_ += length;
      std::optional<kessa::Bytes> bytes = fetch(start, length);
      if (!bytes) return 0;
      block = blocks_.emplace(start, std::move(*bytes)).first;
      fetched_ += length;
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

std::optional<kessa::Bytes> BlockReader::fetch(std::int64_t start, std::int64_t length) {
  kessa::MutexLock lock(mutex_);
  if (stopped_) return std::nullopt;
  const std::uint64_t token = ++lastToken_;
  outcome_.reset();
  try {
    // mutex_ stays held from here until the wait below, so a read that ends at once blocks in
    // arrive() until flight_ is set. Without that its outcome would find no flight and be dropped.
    std::stop_source task = reads_.start([this, token, start, length](std::stop_token stopToken) {
      std::optional<kessa::Bytes> bytes;
      try {
        bytes = read_(start, length, stopToken);
      } catch (...) {
        // Any failure of the read ends the reader the same way.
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
    // The deadline is on a clock no condition variable waits on (the movie's counts through
    // sleep): the wait is cut in slices and the clock read after each.
    lock.waitUntil(arrived_, std::stop_token{}, steadyIn(kWaitSlice),
                   [&]() REQUIRES(mutex_) { return outcome_.has_value() || stopped_; });
  }
  std::optional<kessa::Bytes> bytes = std::move(*outcome_);
  outcome_.reset();
  // arrive() cleared flight_ before it filled the slot, so stopLocked() has no task to hand back
  // here or below.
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

void BlockReader::arrive(std::uint64_t token, std::optional<kessa::Bytes> bytes) {
  kessa::MutexLock lock(mutex_);
  // A late outcome, of a read given up on or of a stopped reader, changes nothing.
  if (stopped_ || !flight_ || flight_->token != token) return;
  flight_.reset();
  outcome_.emplace(std::move(bytes));
  arrived_.notify_all();
}

std::optional<std::stop_source> BlockReader::stopLocked(std::optional<Failure> why) {
  // A first stop without a failure counts too: after stop(nullopt), a later stop(cancelled) leaves
  // failure() empty.
  if (!stopped_) failure_ = why;
  stopped_ = true;
  std::optional<std::stop_source> task;
  if (flight_) task = std::move(flight_->task);
  flight_.reset();
  outcome_.reset();
  arrived_.notify_all();
  return task;
}

void BlockReader::stop(std::optional<Failure> why) {
  std::optional<std::stop_source> task;
  {
    kessa::MutexLock lock(mutex_);
    task = stopLocked(why);
  }
  if (task) task->request_stop();
}

bool BlockReader::stopped() const {
  kessa::MutexLock lock(mutex_);
  return stopped_;
}

std::optional<BlockReader::Failure> BlockReader::failure() const {
  kessa::MutexLock lock(mutex_);
  return failure_;
}

std::int64_t BlockReader::charged() const {
  kessa::MutexLock lock(callbackLock_);
  return charged_;
}

std::int64_t BlockReader::fetched() const {
  kessa::MutexLock lock(callbackLock_);
  return fetched_;
}

}  // namespace varnex
