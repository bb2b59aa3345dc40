/*
 * Forks and execs a program whose standard streams are pipes, and keeps the parent's ends for the
 * test to write, read and wait on. Reads are bounded by a time limit, so a silent program yields
 * an empty result instead of hanging the test. The end of the process is collected once, by wait
 * or by the destructor, and reaped_ records which of them still has to do it.
 */
#include "tests/support/PipedProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "platform/FullTransfer.h"

namespace kessa::testing {
namespace {

std::pair<UniqueFd, UniqueFd> pipeEnds() {
  int ends[2];
  // Close-on-exec drops the original pipe ends in the program, while the copies dup2 makes do not
  // carry the flag and stay open. Without it the program would hold the write end of its own input
  // and not see that input end.
  if (::pipe2(ends, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe");
  return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// Also true when the other end has closed, in which case the next read returns 0.
bool readable(int fd, double seconds) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, static_cast<int>(seconds * 1000)) > 0;
}

}  // namespace

PipedProgram::PipedProgram(const std::vector<std::string>& arguments, const Options& options) {
  auto [inputRead, inputWrite] = pipeEnds();
  auto [outputRead, outputWrite] = pipeEnds();
  auto [errorRead, errorWrite] = pipeEnds();
  std::optional<std::pair<UniqueFd, UniqueFd>> three;
  if (options.descriptorThree) three = pipeEnds();

  // Built before the fork, since allocating in the child of a threaded process can deadlock. The
  // pointers lead into `arguments`, which outlives the exec.
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid_ == 0) {
    // Only calls that are safe after fork in a threaded process, bar the environment's.
    ::dup2(inputRead.get(), 0);
    ::dup2(outputWrite.get(), 1);
    ::dup2(errorWrite.get(), 2);
    // 4 first: a descriptor of the test's may be 3.
    if (options.descriptorFour >= 0) {
      // Duplicating a descriptor onto itself does nothing and would leave a close-on-exec flag
      // set, so the flag is cleared instead.
      if (options.descriptorFour == 4) {
        ::fcntl(4, F_SETFD, 0);
      } else {
        ::dup2(options.descriptorFour, 4);
      }
    }
    // Without a pipe for it, descriptor 3 is closed so that the program does not inherit one the
    // test has open there.
    if (three) {
      ::dup2(three->second.get(), 3);
    } else {
      ::close(3);
    }
    for (const auto& [name, value] : options.environment) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // The child's ends close with the locals when the constructor returns, which lets reads here see
  // the end of output once the program is gone.
  input_ = std::move(inputWrite);
  output_ = std::move(outputRead);
  error_ = std::move(errorRead);
  if (three) changes_ = std::move(three->first);
}

PipedProgram::~PipedProgram() {
  // Once reaped, the pid may belong to another process and must not be signalled.
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool PipedProgram::write(ByteView bytes) {
  try {
    writeAll(input_.get(), bytes, "program input");
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

std::optional<std::string> PipedProgram::readLine(double seconds) {
  std::string line;
  for (;;) {
    // Taking one byte at a time leaves whatever follows the newline in the pipe for the next read.
    // A last line without a newline is dropped.
    const std::optional<Bytes> byte = read(1, seconds);
    if (!byte) return std::nullopt;
    if ((*byte)[0] == '\n') return line;
    line.push_back(static_cast<char>((*byte)[0]));
  }
}

std::optional<Bytes> PipedProgram::read(std::size_t count, double seconds) {
  Bytes bytes(count);
  // One deadline covers the whole count; bytes that arrived before a timeout are discarded.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds));
  try {
    if (readFully(output_.get(), bytes, "program output", deadline) == count) return bytes;
  } catch (const std::system_error&) {
  }
  return std::nullopt;
}

int PipedProgram::changes(double seconds) {
  int count = 0;
  double wait = seconds;
  // The first wait lasts up to `seconds`, and each later one 50 ms, so three bytes that arrive
  // together return 3 shortly after.
  while (readable(changes_.get(), wait)) {
    char bytes[64];
    const ssize_t got = ::read(changes_.get(), bytes, sizeof bytes);
    if (got <= 0) break;
    count += static_cast<int>(got);
    wait = 0.05;  // take what is already on its way
  }
  return count;
}

int PipedProgram::wait(double seconds) {
  if (reaped_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  for (;;) {
    // Polling without blocking leaves room to check the deadline between tries.
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  reaped_ = true;
  // Exit status 3 gives 3, SIGKILL (9) gives 137, and a failed exec gives 127.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}

void PipedProgram::kill(int signal) { ::kill(pid_, signal); }

std::string PipedProgram::errors() {
  std::string text;
  char buffer[4096];
  // Stops at the end of the stream or after a second of silence, so a descendant that still holds
  // the pipe open cannot block this for good.
  for (ssize_t got;
       readable(error_.get(), 1) && (got = ::read(error_.get(), buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

}  // namespace kessa::testing
