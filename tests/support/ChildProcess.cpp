/*
 * Runs test bodies in forked processes and passes one-byte signals between them over pipes. wait()
 * is the one place that reaps a child; it keeps the status for later calls and sets reaped_, after
 * which kill() does nothing, because the system may have given the pid to another process. A
 * PipeSignal has to exist before the fork so that both processes hold its ends.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

namespace kessa::testing {

ChildProcess::ChildProcess(std::function<int()> body) {
  pid_ = ::fork();
  if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid_ == 0) {
    int result = 99;
    try {
      result = body();
    } catch (...) {
    }
    ::_exit(result);
  }
}

ChildProcess::~ChildProcess() {
  if (!reaped_) {
    kill(SIGKILL);
    wait();
  }
}

void ChildProcess::kill(int signal) {
  if (!reaped_) ::kill(pid_, signal);
}

int ChildProcess::wait(double seconds) {
  if (!reaped_) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    bool killed = false;
    int status = 0;
    for (;;) {
      // Polls until the deadline, then blocks, since a child sent SIGKILL is sure to end.
      const pid_t ended = ::waitpid(pid_, &status, killed ? 0 : WNOHANG);
      if (ended == pid_) break;
      if (ended < 0 && errno != EINTR) {
        throw std::system_error(errno, std::generic_category(), "waitpid");
      }
      if (!killed && std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "child " << pid_ << " still ran after " << seconds << " s; killed";
        ::kill(pid_, SIGKILL);
        killed = true;
      } else if (!killed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    reaped_ = true;
    // A child ended by SIGTERM, signal 15, gives 143.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return status_;
}

PipeSignal::PipeSignal() {
  int ends[2];
  // The close-on-exec flag acts at exec and not at fork, so a forked body keeps both ends.
  if (::pipe2(ends, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe");
  read_ = ends[0];
  write_ = ends[1];
}

PipeSignal::~PipeSignal() {
  ::close(read_);
  ::close(write_);
}

void PipeSignal::notify() {
  const char byte = 1;
  while (::write(write_, &byte, 1) < 0 && errno == EINTR) {
  }
}

bool PipeSignal::wait(double seconds) {
  pollfd entry{read_, POLLIN, 0};
  int ready = ::poll(&entry, 1, static_cast<int>(seconds * 1000));
  if (ready <= 0) return false;
  char byte = 0;
  // Takes one byte per call, so two notifications satisfy two waits, even when both came early.
  return ::read(read_, &byte, 1) == 1;
}

}  // namespace kessa::testing
