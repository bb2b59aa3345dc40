// The main executor of the app's tests: jobs run only inside runUntilIdle(), runUntil() and
// advance(), on the test's thread, and delayed jobs fall due on a ManualClock that only advance()
// moves. The clock must outlive the executor. As safe as RunLoopExecutor.
#pragma once

#include "VarnexKessa/app/RunLoopExecutor.h"
#include "tests/support/ManualClock.h"

namespace varnex::testing {

class ManualExecutor : public RunLoopExecutor {
 public:
  explicit ManualExecutor(const kessa::testing::ManualClock& clock)
      : RunLoopExecutor(clock), clock_(clock) {}

  // Moves the clock by `seconds` and runs every job due by then.
  std::size_t advance(double seconds) {
    clock_.advance(seconds);
    return runUntilIdle();
  }

 private:
  const kessa::testing::ManualClock& clock_;
};

}  // namespace varnex::testing
