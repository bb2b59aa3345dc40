/*
 * Runs one child program with its output in a pipe and waits for it under three deadlines. run()
 * opens the pipe, has ChildProcess spawn the program, then loops over reaping, signalling and
 * reading until the program has ended and its output is read, or a deadline passes. The
 * descriptors, clock marks and output are local to the call; runs share only the constant timing.
 */
#include "VarnexKessa/mount/ProgramRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include "VarnexKessa/mount/ChildProcess.h"
#include "platform/UnicodeText.h"
#include "platform/UniqueFd.h"

namespace varnex {
namespace {

using Steady = std::chrono::steady_clock;

// One invalid byte anywhere makes the whole result empty, as does text of nothing but blanks.
std::string trimmed(const std::string& bytes) {
  if (!kessa::UnicodeText::isValidUtf8(bytes)) return "";
  const char* blanks = " \t\r\n\v\f";
  const std::size_t first = bytes.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  // For "  ok\n" first is 2 and the last non-blank is 3, so 3 - 2 + 1 = 2 bytes are kept.
  return bytes.substr(first, bytes.find_last_not_of(blanks) - first + 1);
}

}  // namespace

ProgramResult ProgramRunner::run(const std::string& program,
                                 const std::vector<std::string>& arguments) const {
  int ends[2];
  // Close-on-exec keeps both ends out of programs that other threads start meanwhile; a stray copy
  // of the write end would stop the pipe from ending.
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return {-1, "Could not run " + program + ": " + std::generic_category().message(errno) + "."};
  }
  kessa::UniqueFd readEnd(ends[0]);
  kessa::UniqueFd writeEnd(ends[1]);
  const kessa::UniqueFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  pid_t pid = -1;
  try {
    pid = ChildProcess::spawn(program, arguments, {null.get(), writeEnd.get(), writeEnd.get()},
                              false);
  } catch (const std::system_error& failure) {
    return {-1, "Could not run " + program + ": " + failure.code().message() + "."};
  }
  writeEnd.reset();  // the program's copy alone keeps the pipe open

  const auto start = Steady::now();
  const auto seconds = [](double value) {
    return std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(value));
  };
  // Each deadline builds on the one before: by default SIGTERM comes at 45 s, SIGKILL at 50 s, and
  // the loop gives up at 55 s.
  const auto terminateAt = start + seconds(timing_.watchdogSeconds);
  const auto killAt = terminateAt + seconds(timing_.graceSeconds);
  const auto giveUpAt = killAt + seconds(timing_.graceSeconds);
  std::optional<int> status;
  // Once the program has ended, a grandchild that still holds the pipe is read for a grace only.
  std::optional<Steady::time_point> drainUntil;
  bool terminated = false;
  bool killed = false;
  std::string output;
  // One loop watches the clock, the pipe and the process: the pipe may end before the program
  // does (it closed its output) or never (a grandchild holds it).
  for (;;) {
    const auto now = Steady::now();
    // Once a status is there the pid may belong to another process, so both kill calls below also
    // require that there is none.
    if (!status) {
      status = ChildProcess::reapIfEnded(pid);
      if (status) drainUntil = now + seconds(timing_.graceSeconds);
    }
    if (drainUntil && now >= *drainUntil) break;
    if (!status && !terminated && now >= terminateAt) {
      ::kill(pid, SIGTERM);
      terminated = true;
    }
    if (!status && !killed && now >= killAt) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    if (now >= giveUpAt) break;
    if (!readEnd.valid()) {
      if (status) break;
      // The output ended but the program runs on: look again shortly.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    const auto next = !terminated ? terminateAt : !killed ? killAt : giveUpAt;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
    pollfd watched{readEnd.get(), POLLIN, 0};
    // The cast rounds down, so 1 ms is added to avoid waking just short of the deadline. While the
    // program runs the wait is capped at 100 ms, because its end does not wake poll if a
    // grandchild holds the pipe.
    const int ready =
        ::poll(&watched, 1,
               static_cast<int>(std::clamp<long long>(wait.count() + 1, 1, status ? 1000 : 100)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      readEnd.reset();
      continue;
    }
    // At the limit room is 0 and the bytes are dropped, but reading goes on so that the program
    // does not block on a full pipe.
    const std::size_t room = kMaximumOutput - std::min(kMaximumOutput, output.size());
    output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
  }
  // The loop can also end on a deadline or a poll error, so the program gets one last look before
  // it is reported as not stopped.
  if (!status) status = ChildProcess::reapIfEnded(pid);
  if (!status) {
    ChildProcess::reapInBackground(pid);
    return {-1, program + " did not stop."};
  }
  return {ChildProcess::reportedStatus(*status), trimmed(output)};
}

}  // namespace varnex
