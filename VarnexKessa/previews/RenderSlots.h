// The thumbnail pipeline's two render slots and the requests waiting for one, served first come,
// first served. A released slot passes straight to the oldest waiter, so the count of slots in
// use never drops while someone waits. Safe for concurrent use.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <stop_token>

#include "platform/Mutex.h"

namespace varnex {

class RenderSlots {
 public:
  static constexpr int kSlots = 2;

  // Takes a slot, waiting behind earlier waiters while both are in use. False, holding nothing,
  // when `stop` asked before a slot came: the waiter is withdrawn and the others keep their
  // places.
  bool acquire(std::stop_token stop) EXCLUDES(mutex_);
  // Gives a slot back: to the oldest waiter when there is one. REQUIRES: a slot is held.
  void release() EXCLUDES(mutex_);

  int active() const EXCLUDES(mutex_);
  std::size_t waiting() const EXCLUDES(mutex_);

 private:
  struct Waiter {
    bool granted = false;
  };

  mutable kessa::Mutex mutex_;
  std::condition_variable_any changed_;
  int active_ GUARDED_BY(mutex_) = 0;
  std::list<Waiter*> waiters_ GUARDED_BY(mutex_);  // oldest first
};

// Holds one slot from a successful acquire() to the end of its scope.
class RenderSlot {
 public:
  explicit RenderSlot(RenderSlots& owner) : slots_(owner) {}
  ~RenderSlot() { slots_.release(); }
  RenderSlot(const RenderSlot&) = delete;
  RenderSlot& operator=(const RenderSlot&) = delete;

 private:
  RenderSlots& slots_;
};

}  // namespace varnex
