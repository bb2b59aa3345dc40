#include "platform/TaskGroup.h"

namespace kessa {

TaskGroup::~TaskGroup() {
  std::list<Task> running;
  {
    MutexLock lock(mutex_);
    running.swap(tasks_);
  }
  // Each jthread asks its task to stop and joins it; done outside the lock, which start() of a
  // finishing task's owner may still want.
  running.clear();
}

std::stop_source TaskGroup::start(std::function<void(std::stop_token)> body) {
  MutexLock lock(mutex_);
  // Reap tasks that have ended, so the list stays as long as the work in flight; their threads
  // have nothing left to do but return, so these joins are immediate.
  tasks_.remove_if([](const Task& task) { return task.done->load(std::memory_order_acquire); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread([body = std::move(body), done](std::stop_token token) {
    body(token);
    done->store(true, std::memory_order_release);
  });
  std::stop_source source = thread.get_stop_source();
  tasks_.push_back(Task{std::move(done), std::move(thread)});
  return source;
}

}  // namespace kessa
