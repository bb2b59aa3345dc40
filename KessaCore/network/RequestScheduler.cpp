#include "KessaCore/network/RequestScheduler.h"

#include <algorithm>

#include "platform/Cancelled.h"

namespace kessa {

RequestScheduler& RequestScheduler::shared() {
  static RequestScheduler* scheduler = new RequestScheduler();  // requests may outlive statics
  return *scheduler;
}

bool RequestScheduler::fits(bool upload) const {
  return active_ < kSlots && (!upload || uploads_ < kUploadSlots);
}

void RequestScheduler::admit(bool upload) {
  ++active_;
  if (upload) ++uploads_;
}

void RequestScheduler::acquire(bool upload, std::stop_token token) {
  Cancelled::check(token);
  MutexLock lock(mutex_);
  if (fits(upload)) {
    admit(upload);
    return;
  }
  Waiter waiter;
  waiter.upload = upload;
  waiters_.push_back(&waiter);
  // The wait's own stop callback only wakes the condition; the queue is cleaned up here.
  if (lock.wait(waiter.wake, token, [&] { return waiter.admitted; })) return;
  waiters_.remove(&waiter);
  throw Cancelled();
}

void RequestScheduler::release(bool upload) {
  MutexLock lock(mutex_);
  --active_;
  if (upload) --uploads_;
  while (active_ < kSlots && !waiters_.empty()) {
    auto chosen = std::find_if(waiters_.begin(), waiters_.end(),
                               [](const Waiter* waiter) { return !waiter->upload; });
    if (chosen == waiters_.end()) {
      if (uploads_ >= kUploadSlots) break;
      chosen = waiters_.begin();
    }
    Waiter* waiter = *chosen;
    waiters_.erase(chosen);
    admit(waiter->upload);
    waiter->admitted = true;
    // Notified under the lock: the waiter cannot leave its frame before the lock is released.
    waiter->wake.notify_one();
  }
}

RequestScheduler::Counts RequestScheduler::counts() const {
  MutexLock lock(mutex_);
  return Counts{active_, uploads_, static_cast<int>(waiters_.size())};
}

}  // namespace kessa
