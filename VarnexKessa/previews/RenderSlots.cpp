/*
 * Counts slots under one mutex and keeps waiters in a list.
 */
#include "VarnexKessa/previews/RenderSlots.h"

#include <algorithm>

namespace varnex {

bool RenderSlots::acquire(std::stop_token stop) {
  kessa::MutexLock lock(mutex_);
  if (stop.stop_requested()) return false;
  if (active_ < kSlots) {
    ++active_;
    return true;
  }
  Waiter waiter;
  // The list points at this stack object, so a wait that ends ungranted must unlink it before
  // returning.
  waiters_.push_back(&waiter);
  if (lock.wait(changed_, stop, [&] { return waiter.granted; })) return true;
  waiters_.remove(&waiter);
  return false;
}

void RenderSlots::release() {
  kessa::MutexLock lock(mutex_);
  if (!waiters_.empty()) {
    waiters_.front()->granted = true;
    waiters_.pop_front();
    // Wakes all, since the granted waiter alone can proceed and a single wake could reach another.
    changed_.notify_all();
    return;
  }
  --active_;
}

int RenderSlots::active() const {
  kessa::MutexLock lock(mutex_);
  return active_;
}

std::size_t RenderSlots::waiting() const {
  kessa::MutexLock lock(mutex_);
  return waiters_.size();
}

}  // namespace varnex
