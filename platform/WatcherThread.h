// A thread that watches descriptors for its owner until the owner goes: it runs the loop given to
// start(), which polls the wake descriptor beside its own and returns once that one is readable.
// Destroying the watcher makes the wake descriptor readable and waits for the loop to return,
// unless it is destroyed on the thread itself (from inside a handler the loop calls), where the
// loop is left to end by itself. The loop does not begin before start() has returned, so a
// handler may destroy the watcher's owner from its first call. One owner; start() and
// destruction are not concurrent with each other.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "platform/UniqueFd.h"

namespace kessa {

class WatcherThread {
 public:
  // The loop; `wake` stays open while it runs.
  using Loop = std::function<void(int wake)>;

  WatcherThread() = default;
  ~WatcherThread();
  WatcherThread(const WatcherThread&) = delete;
  WatcherThread& operator=(const WatcherThread&) = delete;

  // Runs `loop` on a thread of its own; false, with `loop` never run, when no wake descriptor or
  // no thread can be made. At most once per watcher.
  bool start(Loop loop);
  // True once start() has started the thread.
  bool running() const { return thread_.joinable(); }

 private:
  struct Shared;

  // Set by start(); the thread shares it, so it can outlive this object.
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace kessa
