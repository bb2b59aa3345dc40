// A gate where the service double holds requests until the test opens it, so a test can act
// while a request is known to be in flight. Once open it stays open. Safe for concurrent use.
#pragma once

#include <condition_variable>
#include <stop_token>

#include "platform/Mutex.h"

namespace kessa::testing {

class FaultGate {
 public:
  void open() EXCLUDES(mutex_);
  // Returns once the gate is open, or when `stop` asks to stop (the service is stopping).
  void pass(std::stop_token stop) EXCLUDES(mutex_);
  // The requests held at the gate now.
  int waiting() const EXCLUDES(mutex_);

 private:
  mutable Mutex mutex_;
  std::condition_variable_any opened_;
  bool open_ GUARDED_BY(mutex_) = false;
  int waiting_ GUARDED_BY(mutex_) = 0;
};

}  // namespace kessa::testing
