#include "VarnexKessa/app/RunLoopExecutor.h"

#include <algorithm>
#include <chrono>

namespace varnex {

void RunLoopExecutor::post(Job job) { postAfter(0, std::move(job)); }

void RunLoopExecutor::postAfter(double seconds, Job job) {
  const double due = clock_.monotonicSeconds() + std::max(0.0, seconds);
  {
    kessa::MutexLock lock(mutex_);
    jobs_.emplace(std::make_pair(due, order_++), std::move(job));
  }
  posted_.notify_all();
}

bool RunLoopExecutor::takeDue(Job& job) {
  kessa::MutexLock lock(mutex_);
  if (jobs_.empty() || jobs_.begin()->first.first > clock_.monotonicSeconds()) return false;
  job = std::move(jobs_.begin()->second);
  jobs_.erase(jobs_.begin());
  return true;
}

std::size_t RunLoopExecutor::runUntilIdle() {
  std::size_t ran = 0;
  // Each job runs outside the lock: it may post more.
  for (Job job; takeDue(job); ++ran) job();
  return ran;
}

bool RunLoopExecutor::runUntil(const std::function<bool()>& done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (done()) return true;
    Job job;
    if (takeDue(job)) {
      job();
      continue;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    kessa::MutexLock lock(mutex_);
    // A delayed job falls due without a notification: wake for it, and at least every 50 ms,
    // since a test clock moves without telling anyone.
    double wait = 0.05;
    if (!jobs_.empty()) {
      wait = std::clamp(jobs_.begin()->first.first - clock_.monotonicSeconds(), 0.0, wait);
    }
    const std::size_t queued = jobs_.size();
    lock.waitUntil(posted_, std::stop_token(),
                   std::chrono::steady_clock::now() + std::chrono::duration<double>(wait),
                   [&]() REQUIRES(mutex_) { return jobs_.size() != queued; });
  }
}

}  // namespace varnex
