#include "platform/TaskGroup.h"

#include <utility>

namespace kessa {

TaskGroup::~TaskGroup() {
  std::list<Worker> workers;
  {
    MutexLock lock(mutex_);
    closing_ = true;
    for (std::stop_source& source : sources_) source.request_stop();
    for (Worker& worker : workers_) worker.handed.notify_all();
    workers.swap(workers_);
  }
  // Joined outside the lock, which the threads take to end: each ends the task it was handed
  // (asked to stop) and returns.
  workers.clear();
}

std::stop_source TaskGroup::start(std::function<void(std::stop_token)> body) {
  MutexLock lock(mutex_);
  // Threads that have ended are reaped, so the list stays as long as the threads alive; they
  // have nothing left to do but return, so these joins are immediate.
  workers_.remove_if([](const Worker& worker) { return worker.done; });
  sources_.emplace_back();
  const auto source = std::prev(sources_.end());
  Task task{std::move(body), source};
  if (!idle_.empty()) {
    Worker& worker = *idle_.back();
    idle_.pop_back();
    worker.next = std::move(task);
    worker.handed.notify_one();
    return *source;
  }
  Worker& worker = workers_.emplace_back();
  worker.next = std::move(task);
  try {
    worker.thread = std::jthread([this, &worker] { work(worker); });
  } catch (...) {
    workers_.pop_back();
    sources_.erase(source);
    throw;
  }
  return *source;
}

std::size_t TaskGroup::idleThreadsForTesting() const {
  MutexLock lock(mutex_);
  return idle_.size();
}

void TaskGroup::work(Worker& worker) {
  MutexLock lock(mutex_);
  for (;;) {
    lock.wait(worker.handed, std::stop_token(),
              [&]() REQUIRES(mutex_) { return worker.next.has_value() || closing_; });
    // A task handed over runs even when the group closes meanwhile: it sees the stop request.
    if (!worker.next) break;
    Task task = std::move(*worker.next);
    worker.next.reset();
    const std::stop_token token = task.source->get_token();
    lock.unlock();
    task.body(token);
    task.body = nullptr;  // what the task holds goes before the lock is taken again
    lock.relock();
    sources_.erase(task.source);
    if (closing_ || idle_.size() >= kIdleThreads) break;
    idle_.push_back(&worker);
  }
  worker.done = true;
}

}  // namespace kessa
