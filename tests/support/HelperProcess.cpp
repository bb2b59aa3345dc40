/*
 * Starts a child program on three pipes and drives it with bounded waits. The constructor spawns
 * it and writes the whole input before returning; afterwards output is gathered in pending_, from
 * which readyLine takes one line at a time and restOfOutput takes what is left. wait() reaps the
 * child and sets reaped_, which tells the destructor to leave the pid alone. Nothing reads the
 * pipes during wait(), so a child with much output needs it drained first.
 */
#include "tests/support/HelperProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace kessa::testing {
namespace {

// The spawn functions return their error number instead of setting errno, so it is passed in.
void check(int error, const char* what) {
  if (error != 0) throw std::system_error(error, std::generic_category(), what);
}

std::pair<kessa::UniqueFd, kessa::UniqueFd> makePipe() {
  int ends[2];
  // Close-on-exec keeps the original descriptors out of the child; the copies made by dup2 on 0, 1
  // and 2 don't carry the flag. Otherwise the child would hold a write end of its own input and
  // never see it end.
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
  return {kessa::UniqueFd(ends[0]), kessa::UniqueFd(ends[1])};
}

// Reads what `fd` offers within `deadline`; false at the end of the output or the deadline.
bool readSome(int fd, std::string& into, std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Also keeps a negative timeout from poll, which would wait without limit. Less than a
  // millisecond left rounds down to 0 and counts as expired.
  if (left.count() <= 0) return false;
  pollfd entry{fd, POLLIN, 0};
  if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
  char buffer[4096];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got <= 0) return false;
  into.append(buffer, static_cast<std::size_t>(got));
  return true;
}

std::chrono::steady_clock::time_point after(double seconds) {
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
             std::chrono::duration<double>(seconds));
}

}  // namespace

HelperProcess::HelperProcess(const std::vector<std::string>& arguments, const std::string& input,
                             const std::vector<std::string>& environment, bool keepInput) {
  auto [inRead, inWrite] = makePipe();
  auto [outRead, outWrite] = makePipe();
  auto [errRead, errWrite] = makePipe();
  posix_spawn_file_actions_t actions;
  check(::posix_spawn_file_actions_init(&actions), "spawn");
  ::posix_spawn_file_actions_adddup2(&actions, inRead.get(), 0);
  ::posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
  ::posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
  // posix_spawn wants mutable char pointers, hence the copy. Pointers are taken only once the
  // vector is complete, since growth could move the strings; the same holds for the variables
  // below.
  std::vector<std::string> texts = arguments;
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) variables.emplace_back(*entry);
  variables.insert(variables.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  // argv[0] is used as a path with no search of PATH, so the arguments must not be empty and must
  // begin with the program's path.
  const int error = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  check(error, argv[0]);
  input_ = std::move(inWrite);
  output_ = std::move(outRead);
  error_ = std::move(errRead);
  // The child's ends are its own now: a helper that stops reading its input ends the write
  // below instead of leaving it blocked on a pipe this process still reads too.
  inRead.reset();
  // While this process held a write end, output and error would never report their end, and
  // reading them would last until the deadline.
  outWrite.reset();
  errWrite.reset();
  writeInput(input);
  if (!keepInput) input_.reset();
}

void HelperProcess::writeInput(const std::string& input) {
  // A helper may stop reading early (a credential line far too long): the rest is dropped, and
  // the SIGPIPE that says so is taken here rather than ending the test.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
  std::size_t done = 0;
  while (done < input.size()) {
    const ssize_t wrote = ::write(input_.get(), input.data() + done, input.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && errno == EPIPE) {
      // A zero timeout takes the pending signal without waiting. Left pending, it would be
      // delivered as soon as the old mask is restored.
      const struct timespec none {};
      ::sigtimedwait(&pipeSignal, nullptr, &none);
      break;
    }
    if (wrote < 0) {
      ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
      throw std::system_error(errno, std::generic_category(), "helper input");
    }
    // A write may accept only part: if 4096 of 5000 bytes go through, the next round sends the
    // remaining 904.
    done += static_cast<std::size_t>(wrote);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

HelperProcess::~HelperProcess() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// Bytes after the line feed stay for later calls: from "ready\nmore" it returns "ready\n" and
// keeps "more". A partial line also stays when the time runs out.
std::optional<std::string> HelperProcess::readyLine(double seconds) {
  const auto deadline = after(seconds);
  for (;;) {
    const std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end + 1);
      pending_.erase(0, end + 1);
      return line;
    }
    if (!readSome(output_.get(), pending_, deadline)) return std::nullopt;
  }
}

std::string HelperProcess::restOfOutput(double seconds) {
  const auto deadline = after(seconds);
  while (readSome(output_.get(), pending_, deadline)) {
  }
  return std::exchange(pending_, {});
}

// For use before wait() has reaped the child; after that the pid may belong to another process.
void HelperProcess::signal(int number) { ::kill(pid_, number); }

int HelperProcess::wait(double seconds) {
  const auto deadline = after(seconds);
  int status = 0;
  for (;;) {
    // waitpid has no timeout, so it is polled every 5 ms. It is asked before the clock is checked,
    // so a child that has already exited is noticed even with a zero limit.
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      reaped_ = true;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  reaped_ = true;
  // A child ended by SIGKILL (9) gives 137, as in a shell.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string HelperProcess::errorText() {
  std::string text;
  // One limit for the whole read: a process started by the helper may have inherited the pipe and
  // keep it open after the helper's exit.
  const auto deadline = after(5);
  while (readSome(error_.get(), text, deadline)) {
  }
  return text;
}

}  // namespace kessa::testing
