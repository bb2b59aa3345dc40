// The one thread that the app's model and controllers live on, as a queue of jobs: everything the
// model observes changes in a job of its main executor; slow work runs elsewhere and posts back.
// The main thread is the thread that makes the executor; its jobs run there. post(), postAfter()
// and runsHere() are safe to call from any thread; the jobs run one at a time on the main thread,
// in the order posted (delayed ones once they are due, earliest first).
#pragma once

#include <functional>
#include <thread>

#include "platform/Clock.h"

namespace varnex {

class MainExecutor {
 public:
  using Job = std::function<void()>;

  virtual ~MainExecutor();
  MainExecutor(const MainExecutor&) = delete;
  MainExecutor& operator=(const MainExecutor&) = delete;

  // Runs `job` on the main thread after the jobs posted before it.
  virtual void post(Job job) = 0;
  // Runs `job` on the main thread once `seconds` of the clock's monotonic time have passed.
  virtual void postAfter(double seconds, Job job) = 0;
  // The clock that delays are measured on; it outlives the executor.
  virtual const kessa::Clock& clock() const = 0;

  // True on the executor's thread, where its jobs run.
  bool runsHere() const { return std::this_thread::get_id() == thread_; }

  // For state that belongs to the main thread: in a build with assertions (Debug, the sanitizer
  // builds), ends the process with a line naming `what` when called on a thread other than that
  // of every main executor alive; with none alive, any thread passes. Checks nothing in a Release
  // build.
  static void expectMainThread(const char* what) {
#ifndef NDEBUG
    if (!onAMainThread()) failOffMainThread(what);
#else
    (void)what;
#endif
  }

 protected:
  MainExecutor();

 private:
  // True when no main executor is alive or the calling thread is one's thread.
  static bool onAMainThread();
  [[noreturn]] static void failOffMainThread(const char* what);

  const std::thread::id thread_ = std::this_thread::get_id();
};

}  // namespace varnex
