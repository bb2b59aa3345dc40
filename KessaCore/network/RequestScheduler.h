// Admits the requests of one process to the network: at most 4 at a time, at most 1 of them an
// upload. A request that fits is admitted at once, even ahead of older waiters; when a slot
// frees, waiting non-uploads go before waiting uploads, each kind in arrival order. So under a
// steady stream of reads an upload can wait without bound.
//
// Safe for concurrent use: one lock guards the counters and the queue and is never held while a
// caller waits.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <stop_token>

#include "platform/Mutex.h"

namespace kessa {

class RequestScheduler {
 public:
  static constexpr int kSlots = 4;
  static constexpr int kUploadSlots = 1;

  struct Counts {
    int active = 0;   // requests holding a slot, uploads included
    int uploads = 0;  // uploads holding a slot
    int waiting = 0;  // requests queued for a slot
  };

  RequestScheduler() = default;
  RequestScheduler(const RequestScheduler&) = delete;
  RequestScheduler& operator=(const RequestScheduler&) = delete;

  // The scheduler of this process, made on first use and never destroyed.
  static RequestScheduler& shared();

  // Returns once the caller holds a slot (and, for an upload, the upload slot). Throws Cancelled
  // when `token` asks to stop before the slot is handed over; then nothing is held. A slot handed
  // over just as the stop comes is kept: the call returns normally.
  void acquire(bool upload, std::stop_token token) EXCLUDES(mutex_);

  // Gives back a slot taken by acquire() with the same flag and admits waiters. REQUIRES: one
  // release per successful acquire (unchecked).
  void release(bool upload) EXCLUDES(mutex_);

  Counts counts() const EXCLUDES(mutex_);

 private:
  struct Waiter {
    bool upload = false;
    bool admitted = false;
    std::condition_variable_any wake;
  };

  bool fits(bool upload) const REQUIRES(mutex_);
  void admit(bool upload) REQUIRES(mutex_);

  mutable Mutex mutex_;
  int active_ GUARDED_BY(mutex_) = 0;
  int uploads_ GUARDED_BY(mutex_) = 0;
  // Oldest first; each waiter lives on the stack of its acquire() call.
  std::list<Waiter*> waiters_ GUARDED_BY(mutex_);
};

}  // namespace kessa
