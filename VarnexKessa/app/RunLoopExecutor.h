// A main executor whose jobs run on the thread that makes it and calls run...(), the loop of a
// headless app or a test. Delays are measured on the given clock's monotonic time, so a test clock
// decides when a delayed job is due. post() and postAfter() are safe for concurrent use; one thread
// runs the loop. Jobs still queued when the executor is destroyed are dropped without running.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "VarnexKessa/app/MainExecutor.h"
#include "platform/Mutex.h"

namespace varnex {

class RunLoopExecutor : public MainExecutor {
 public:
  // `clock` must outlive the executor.
  explicit RunLoopExecutor(const kessa::Clock& clock = kessa::Clock::system()) : clock_(clock) {}
  RunLoopExecutor(const RunLoopExecutor&) = delete;
  RunLoopExecutor& operator=(const RunLoopExecutor&) = delete;

  void post(Job job) override;
  void postAfter(double seconds, Job job) override;
  const kessa::Clock& clock() const override { return clock_; }

  // Runs every job that is due now, and those they post that are due, until none is left; returns
  // how many ran. Never waits.
  std::size_t runUntilIdle();
  // Runs jobs as they come and fall due until `done()` holds (checked after each job and before
  // the first), waiting for new ones; false when `seconds` of real time pass first.
  bool runUntil(const std::function<bool()>& done, double seconds);

 private:
  // The next job due at or before the clock's now, taken off the queue; none when there is none.
  bool takeDue(Job& job);

  const kessa::Clock& clock_;
  kessa::Mutex mutex_;
  std::condition_variable_any posted_;
  // Jobs by (due time, order posted): one ordered queue for immediate and delayed jobs alike.
  std::multimap<std::pair<double, std::uint64_t>, Job> jobs_ GUARDED_BY(mutex_);
  std::uint64_t order_ GUARDED_BY(mutex_) = 0;
};

}  // namespace varnex
