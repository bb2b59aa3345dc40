// One piece of a journal drive's background work (its start, a folder refresh, the replay
// worker, the retry watcher, a stop), run on the drive's TaskGroup and shared by every caller
// that waits for its outcome. Cancelling only asks the body to end through its stop token; the
// task counts as running until the body has returned. Safe for concurrent use.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "platform/Mutex.h"
#include "platform/TaskGroup.h"

namespace kessa {

template <class T>
class DriveTask {
 public:
  // Starts `body` at once on a thread of `group`; what it returns or throws is the outcome.
  // Throws std::system_error when no thread can be made; nothing runs then.
  static std::shared_ptr<DriveTask> start(TaskGroup& group,
                                          std::function<T(std::stop_token)> body) {
    auto task = std::shared_ptr<DriveTask>(new DriveTask());
    task->source_ = group.start([task, body = std::move(body)](std::stop_token stop) {
      std::optional<T> value;
      std::exception_ptr failure;
      try {
        value.emplace(body(stop));
      } catch (...) {
        failure = std::current_exception();
      }
      MutexLock lock(task->mutex_);
      task->value_ = std::move(value);
      task->failure_ = failure;
      task->done_ = true;
      task->ended_.notify_all();
    });
    return task;
  }

  // Blocks until the body has returned; its value, or its failure rethrown.
  T wait() const {
    MutexLock lock(mutex_);
    awaitEnd(lock);
    if (failure_) std::rethrow_exception(failure_);
    return *value_;
  }
  // Blocks until the body has returned, whatever its outcome.
  void settle() const {
    MutexLock lock(mutex_);
    awaitEnd(lock);
  }
  void cancel() { source_.request_stop(); }
  // The callers blocked now in wait() or settle().
  std::size_t waiting() const {
    MutexLock lock(mutex_);
    return waiting_;
  }

 private:
  DriveTask() = default;
  void awaitEnd(MutexLock& lock) const REQUIRES(mutex_) {
    ++waiting_;
    lock.wait(ended_, {}, [&]() REQUIRES(mutex_) { return done_; });
    --waiting_;
  }

  std::stop_source source_{std::nostopstate};  // set by start() before anyone else sees it
  mutable Mutex mutex_;
  mutable std::condition_variable_any ended_;
  bool done_ GUARDED_BY(mutex_) = false;
  mutable std::size_t waiting_ GUARDED_BY(mutex_) = 0;
  std::optional<T> value_ GUARDED_BY(mutex_);
  std::exception_ptr failure_ GUARDED_BY(mutex_);
};

}  // namespace kessa
