// The one thread that the app's model and controllers live on, as a queue of jobs: everything the
// model observes changes in a job of its main executor; slow work runs elsewhere and posts back.
// post() and postAfter() are safe to call from any thread; the jobs run one at a time on the main
// thread, in the order posted (delayed ones once they are due, earliest first).
#pragma once

#include <functional>

#include "platform/Clock.h"

namespace varnex {

class MainExecutor {
 public:
  using Job = std::function<void()>;

  virtual ~MainExecutor() = default;

  // Runs `job` on the main thread after the jobs posted before it.
  virtual void post(Job job) = 0;
  // Runs `job` on the main thread once `seconds` of the clock's monotonic time have passed.
  virtual void postAfter(double seconds, Job job) = 0;
  // The clock that delays are measured on; it outlives the executor.
  virtual const kessa::Clock& clock() const = 0;
};

}  // namespace varnex
