/*
 * Blocks callers on a condition variable until the gate opens, counting those still held.
 */
#include "tests/service/FaultGate.h"

namespace kessa::testing {

void FaultGate::open() {
  MutexLock lock(mutex_);
  open_ = true;
  opened_.notify_all();
}

void FaultGate::pass(std::stop_token stop) {
  MutexLock lock(mutex_);
  ++waiting_;
  // The wait releases the mutex, so open() and waiting() can run meanwhile.
  lock.wait(opened_, stop, [this]() REQUIRES(mutex_) { return open_; });
  --waiting_;
}

int FaultGate::waiting() const {
  MutexLock lock(mutex_);
  return waiting_;
}

}  // namespace kessa::testing
