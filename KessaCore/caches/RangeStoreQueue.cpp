/*
 * Holds stores back from the threads that hand them over and runs them on one worker thread, in
 * batches of one drive. add() queues a store and starts the worker if there is none; work() waits
 * for a good moment, takes a batch, runs it unlocked and puts back what was left over. Read, Fetch
 * and Coming objects only change counts that the waits and readsNext look at. All waits share
 * changed_ with different conditions, hence notify_all throughout.
 */
#include "KessaCore/caches/RangeStoreQueue.h"

#include <algorithm>
#include <utility>

namespace kessa {
namespace {

std::int64_t sizeOf(const RangeStoreQueue::Store& store) {
  return static_cast<std::int64_t>(store.bytes->size());
}

}  // namespace

// Wakes nobody: one more read can only keep the worker waiting, and a running batch sees the count
// when it calls readsNext.
RangeStoreQueue::Read::Read(RangeStoreQueue& queue) : queue_(queue) {
  MutexLock lock(queue_.mutex_);
  ++queue_.reads_;
}

RangeStoreQueue::Read::~Read() {
  bool last = false;
  {
    MutexLock lock(queue_.mutex_);
    last = --queue_.reads_ == 0;
  }
  if (last) queue_.changed_.notify_all();
}

RangeStoreQueue::Fetch::Fetch(RangeStoreQueue& queue) : queue_(&queue) {
  {
    MutexLock lock(queue_->mutex_);
    ++queue_->fetches_;
  }
  queue_->changed_.notify_all();
}

// No notification, since no wait here can end because fetches_ falls; a batch started during the
// fetch learns of it through readsNext.
RangeStoreQueue::Fetch::~Fetch() {
  if (!queue_) return;
  MutexLock lock(queue_->mutex_);
  --queue_->fetches_;
}

RangeStoreQueue::Coming::Coming(RangeStoreQueue& queue) : queue_(&queue) {
  MutexLock lock(queue_->mutex_);
  ++queue_->coming_;
}

RangeStoreQueue::Coming::~Coming() {
  if (!queue_) return;
  {
    MutexLock lock(queue_->mutex_);
    --queue_->coming_;
  }
  queue_->changed_.notify_all();
}

RangeStoreQueue::RangeStoreQueue(Runner run) : run_(std::move(run)) {}

RangeStoreQueue::~RangeStoreQueue() {
  std::jthread worker;
  {
    MutexLock lock(mutex_);
    closing_ = true;
    // Moved out under the lock but joined after it is released, because work() needs mutex_ to
    // finish.
    worker = std::move(worker_);
  }
  changed_.notify_all();
  // The thread runs what is still waiting before it ends.
  if (worker.joinable()) worker.join();
}

void RangeStoreQueue::add(Store store) {
  const std::int64_t size = sizeOf(store);
  MutexLock lock(mutex_);
  lock.wait(changed_, {}, [&]() REQUIRES(mutex_) {
    // The test for zero lets in a store larger than the whole limit, which would otherwise wait
    // forever.
    return waitingBytes_ == 0 || waitingBytes_ + size <= kMaximumWaitingBytes;
  });
  // Started before the store is queued, so a failure to start leaves the queue unchanged. The new
  // thread blocks on mutex_ until it is released below.
  if (!worker_.joinable()) worker_ = std::jthread([this] { work(); });
  waiting_.push_back(std::move(store));
  waitingBytes_ += size;
  lock.unlock();
  changed_.notify_all();
}

void RangeStoreQueue::waitUntilDone() {
  MutexLock lock(mutex_);
  lock.wait(changed_, {},
            [&]() REQUIRES(mutex_) { return coming_ == 0 && waiting_.empty() && running_ == 0; });
}

bool RangeStoreQueue::storing(const RangeKey& key) {
  const auto sameVersion = [&](const RangeKey& other) {
    return other.drive == key.drive && other.version == key.version;
  };
  MutexLock lock(mutex_);
  return std::ranges::any_of(runningKeys_, sameVersion) ||
         std::ranges::any_of(waiting_, [&](const Store& store) { return sameVersion(store.key); });
}

bool RangeStoreQueue::storedLately(const RangeKey& key) {
  MutexLock lock(mutex_);
  return std::ranges::any_of(recent_, [&](const RangeKey& done) {
    // Ranges that only touch do not overlap: with 0 to 4096 done, a key at offset 4096 fails the
    // last test.
    return done.drive == key.drive && done.version == key.version &&
           done.offset < key.offset + key.length && key.offset < done.offset + done.length;
  });
}

std::vector<RangeStoreQueue::Store> RangeStoreQueue::takeBatch() {
  // A copy, because the loop moves the front store away in its first step.
  const std::string drive = waiting_.front().key.drive;
  std::vector<Store> batch;
  std::deque<Store> others;
  for (Store& store : waiting_) {
    if (store.key.drive == drive) {
      batch.push_back(std::move(store));
    } else {
      others.push_back(std::move(store));
    }
  }
  waiting_ = std::move(others);
  return batch;
}

void RangeStoreQueue::work() {
  MutexLock lock(mutex_);
  for (;;) {
    lock.wait(changed_, {}, [&]() REQUIRES(mutex_) { return !waiting_.empty() || closing_; });
    // Closing alone does not end the loop; it returns only once the queue is empty too.
    if (waiting_.empty()) return;
    // This process's reads go first: the stores use the disk while it waits for the network,
    // but a store is never held back for long.
    const bool duringFetch = lock.waitUntil(
        changed_, {}, std::chrono::steady_clock::now() + kReadPriority,
        [&]() REQUIRES(mutex_) { return closing_ || (reads_ == 0 && fetches_ > 0); });
    const bool draining = closing_;
    // A batch started during a fetch ends with it, before the reads that follow it arrive.
    const auto readsNext = [this, duringFetch, draining] {
      if (draining) return false;
      // Takes mutex_ itself, so the runner must be called with the lock released.
      MutexLock held(mutex_);
      return reads_ > 0 || (duringFetch && fetches_ == 0);
    };
    // Only this thread removes stores, so the queue is still not empty after the second wait, and
    // stores added during that wait can join the batch.
    std::vector<Store> batch = takeBatch();
    running_ = batch.size();
    for (const Store& store : batch) runningKeys_.push_back(store.key);
    lock.unlock();
    // Keeps the loop moving and the indexes in bounds whatever the runner returns: for a batch of
    // 3, 0 counts as 1 and 5 as 3.
    const std::size_t done = std::clamp<std::size_t>(run_(batch, readsNext), 1, batch.size());
    std::int64_t stored = 0;
    for (std::size_t index = 0; index < done; ++index) stored += sizeOf(batch[index]);
    lock.relock();
    // Recorded under the same lock that clears runningKeys_, so a finished store is never missing
    // from both.
    for (std::size_t index = 0; index < done; ++index) recent_.push_back(batch[index].key);
    while (recent_.size() > kRecentStores) recent_.pop_front();
    // What the batch left for later goes first again, in its order.
    waiting_.insert(waiting_.begin(), std::make_move_iterator(batch.begin() + done),
                    std::make_move_iterator(batch.end()));
    // Only finished stores are taken off; those put back still count against the limit. With
    // stores of 4, 2 and 1 MiB and one done, 4 MiB are freed for add().
    waitingBytes_ -= stored;
    running_ = 0;
    runningKeys_.clear();
    changed_.notify_all();
  }
}

}  // namespace kessa
