// A forked child running a test body, for behaviour that must hold across processes (locks,
// shared budgets, crashes). The parent owns it; the destructor kills and reaps a child still
// running.
#pragma once

#include <sys/types.h>

#include <functional>

namespace kessa::testing {

class ChildProcess {
 public:
  // Forks; the child runs `body` and exits with its result (99 when it throws), without
  // running the parent's atexit handlers or test framework.
  explicit ChildProcess(std::function<int()> body);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void kill(int signal);
  // Waits for the end: the exit status, or 128 + the signal that ended it. A child still running
  // after `seconds` is killed with SIGKILL and fails the test (so 137 is returned).
  int wait(double seconds = 60);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// A one-way signal between processes over a pipe: made before fork, notified on one side and
// awaited on the other.
class PipeSignal {
 public:
  PipeSignal();
  ~PipeSignal();
  PipeSignal(const PipeSignal&) = delete;
  PipeSignal& operator=(const PipeSignal&) = delete;

  void notify();
  // True when a notification arrived within `seconds`.
  bool wait(double seconds = 10);

 private:
  int read_ = -1;
  int write_ = -1;
};

}  // namespace kessa::testing
