// Background tasks that an object starts and must outlive: each runs on a thread of its own, and
// destroying the group asks every task still running to stop and waits for it to end. Safe for
// concurrent use; a task must not destroy its own group.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <stop_token>
#include <thread>

#include "platform/Mutex.h"

namespace kessa {

class TaskGroup {
 public:
  TaskGroup() = default;
  // Asks every running task to stop, then waits for all of them.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs `body` on a new thread and returns the source that asks this task, and only it, to
  // stop; `body` sees that request through its token and must not throw. Throws std::system_error
  // when no thread can be made.
  std::stop_source start(std::function<void(std::stop_token)> body);

 private:
  struct Task {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };

  Mutex mutex_;
  std::list<Task> tasks_ GUARDED_BY(mutex_);
};

}  // namespace kessa
