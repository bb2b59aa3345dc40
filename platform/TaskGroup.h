// Background tasks that an object starts and must outlive. Each task starts at once on a thread
// of the group's own: an idle one when there is one, else a new one, so no task ever waits for
// another; a thread that ends a task stays for the next one while fewer than kIdleThreads wait.
// Destroying the group asks every task still running to stop and waits for it and for every
// thread to end. Safe for concurrent use; a task must not destroy its own group.
// The lock guards the queue and the lists only; no task runs under it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/Mutex.h"

namespace kessa {

class TaskGroup {
 public:
  // Threads kept waiting for new tasks at the most.
  static constexpr std::size_t kIdleThreads = 4;

  TaskGroup() = default;
  // Asks every running task to stop, then waits for all of them and for the threads.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs `body` on a thread of the group, at once, and returns the source that asks this task,
  // and only it, to stop; `body` sees that request through its token and must not throw.
  // Throws std::system_error when no thread is idle and none can be made; `body` never runs then.
  std::stop_source start(std::function<void(std::stop_token)> body);

  // Threads waiting for a task now.
  std::size_t idleThreadsForTesting() const EXCLUDES(mutex_);

 private:
  struct Task {
    std::function<void(std::stop_token)> body;
    std::list<std::stop_source>::iterator source;  // in sources_
  };
  // One thread and the task handed to it. Members in this order: the thread is joined first.
  struct Worker {
    std::optional<Task> next;  // GUARDED_BY(mutex_)
    std::condition_variable_any handed;
    bool done = false;  // GUARDED_BY(mutex_); the thread has nothing left but to return
    std::jthread thread;
  };

  void work(Worker& worker) EXCLUDES(mutex_);

  mutable Mutex mutex_;
  // The stop sources of the tasks handed out and not yet ended.
  std::list<std::stop_source> sources_ GUARDED_BY(mutex_);
  // Every thread not yet joined; a list, so a worker's place never moves.
  std::list<Worker> workers_ GUARDED_BY(mutex_);
  // Threads waiting for a task, none handed to them yet.
  std::vector<Worker*> idle_ GUARDED_BY(mutex_);
  bool closing_ GUARDED_BY(mutex_) = false;
};

}  // namespace kessa
