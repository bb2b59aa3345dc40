// Stores of ranges that the disk range cache runs later, on one thread of its own, so that the
// read which fetched the bytes and the reads after it need not wait for them. Stores of one drive
// waiting together run as one batch: one frame of locks and one change of the pool's account for
// all of them. This process's reads at the drive locks go first: a batch starts while the
// process waits for the network (a fetch in flight) and no read of it is at the locks, or after
// kReadPriority at the most; it ends early, after at least one store, when a read arrives or
// (started during a fetch) when no fetch is in flight any more, since reads follow fetches.
// Stores and reads of other processes are ordered by the file locks alone.
//
// Safe for concurrent use. One lock guards the queue and the counts of reads and fetches; no
// store runs under it, and it is taken only for a moment.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KessaCore/caches/RangeKey.h"
#include "platform/Mutex.h"
#include "platform/SharedBytes.h"

namespace kessa {

class RangeStoreQueue {
 public:
  // Bytes handed over and not yet stored at the most; beyond them a new store waits.
  static constexpr std::int64_t kMaximumWaitingBytes = 33'554'432;
  // The longest a batch waits for a fetch of this process and for its reads to leave the drive
  // locks: a read follows its fetch within a fraction of this.
  static constexpr std::chrono::milliseconds kReadPriority{5};
  // Stores done that storedLately() remembers.
  static constexpr std::size_t kRecentStores = 32;

  struct Store {
    SharedBytes bytes;
    RangeKey key;
    std::optional<std::string> generation;
    // The name of the range's file, digest included, taken once when the store is handed over:
    // a store that a batch leaves for later is not digested again.
    std::string fileName;
  };
  // Runs `batch` (stores of one drive, oldest first) and returns how many of them are done
  // (stored, refused or failed), at least one; the rest come again in a later batch. Between two
  // stores it may ask `readsNext` whether this process's reads should have the disk now, and
  // end the batch there. Must not throw.
  using Runner = std::function<std::size_t(const std::vector<Store>& batch,
                                           const std::function<bool()>& readsNext)>;

  // A read of this process at the drive locks, from its making to its end.
  class Read {
   public:
    explicit Read(RangeStoreQueue& queue);
    ~Read();
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;

   private:
    RangeStoreQueue& queue_;
  };

  // A fetch of this process from the network, from its making to its end: while one is in
  // flight the stores may use the disk.
  // Movable: a moved-from one marks nothing.
  class Fetch {
   public:
    explicit Fetch(RangeStoreQueue& queue);
    ~Fetch();
    Fetch(Fetch&& other) noexcept : queue_(std::exchange(other.queue_, nullptr)) {}
    Fetch& operator=(Fetch&&) = delete;
    Fetch(const Fetch&) = delete;
    Fetch& operator=(const Fetch&) = delete;

   private:
    RangeStoreQueue* queue_;
  };

  // A store on its way, from the moment a fetch's bytes arrived until the store is handed over
  // (or dropped): waitUntilDone() waits for it too, so a caller that has a read's bytes finds
  // their store handed over, although the readers are answered before it is.
  // Movable: a moved-from one marks nothing.
  class Coming {
   public:
    explicit Coming(RangeStoreQueue& queue);
    ~Coming();
    Coming(Coming&& other) noexcept : queue_(std::exchange(other.queue_, nullptr)) {}
    Coming& operator=(Coming&&) = delete;
    Coming(const Coming&) = delete;
    Coming& operator=(const Coming&) = delete;

   private:
    RangeStoreQueue* queue_;
  };

  // Starts no thread yet: the first add() does.
  explicit RangeStoreQueue(Runner run);
  // Runs every store still waiting, then ends the thread.
  ~RangeStoreQueue();
  RangeStoreQueue(const RangeStoreQueue&) = delete;
  RangeStoreQueue& operator=(const RangeStoreQueue&) = delete;

  // Hands `store` over, first waiting while kMaximumWaitingBytes are waiting already (a store
  // alone is always taken). Throws std::system_error when the thread cannot be started.
  void add(Store store) EXCLUDES(mutex_);

  // Returns once every store handed over before the call, and every one on its way then or
  // since (Coming), is done.
  void waitUntilDone() EXCLUDES(mutex_);

  // Whether a store of `key`'s file version (its drive and version) waits or is in the running
  // batch; another thread may change that at once.
  bool storing(const RangeKey& key) EXCLUDES(mutex_);

  // Whether one of the last kRecentStores stores done (stored, refused or failed) overlaps the
  // range of `key`: a reader that looked at the disk before such a store ended may find it
  // there now. A store leaves the running batch for this record in one step.
  bool storedLately(const RangeKey& key) EXCLUDES(mutex_);

 private:
  void work() EXCLUDES(mutex_);
  // The stores of the first waiting store's drive, taken out of the queue in their order.
  std::vector<Store> takeBatch() REQUIRES(mutex_);

  const Runner run_;
  Mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<Store> waiting_ GUARDED_BY(mutex_);
  std::int64_t waitingBytes_ GUARDED_BY(mutex_) = 0;      // waiting or in the running batch
  std::size_t running_ GUARDED_BY(mutex_) = 0;            // stores of the running batch
  std::vector<RangeKey> runningKeys_ GUARDED_BY(mutex_);  // their keys
  std::deque<RangeKey> recent_ GUARDED_BY(mutex_);        // of the last stores done, oldest first
  int reads_ GUARDED_BY(mutex_) = 0;
  int fetches_ GUARDED_BY(mutex_) = 0;
  int coming_ GUARDED_BY(mutex_) = 0;
  bool closing_ GUARDED_BY(mutex_) = false;
  // Declared last: joined first, while everything it uses still exists.
  std::jthread worker_ GUARDED_BY(mutex_);
};

}  // namespace kessa
