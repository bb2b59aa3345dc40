/*
 * Runs the desktop's programs as child processes without making the caller wait for them. An open
 * with no callback, and the terminal, go straight to launch(), which spawns the child and leaves
 * it to the background reaper. An open with a callback goes to a worker, where opens() spawns the
 * child and endWithin() waits for its status up to a limit; a child that outlasts it goes to the
 * reaper as well. A reveal runs the bus command to its end on a worker and turns to launch() when
 * that fails.
 */
#include "VarnexKessa/model/LinuxDesktop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stop_token>

#include "VarnexKessa/mount/ChildProcess.h"
#include "platform/FileUrl.h"
#include "platform/UniqueFd.h"

namespace varnex {

namespace {

// Starts `program` detached, in `folder` when given; a failure to start is dropped.
void launch(const std::string& program, const std::vector<std::string>& arguments,
            const std::optional<std::string>& folder = std::nullopt) {
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return;
  try {
    ChildProcess::reapInBackground(
        ChildProcess::spawn(program, arguments, {null, null, null}, true, folder));
  } catch (const std::exception&) {
  }
  ::close(null);
}

// The wait status of `pid` once it ends within `seconds` (reaped then); none when it runs on past
// them or `stop` is asked first, the process left running.
std::optional<int> endWithin(pid_t pid, double seconds, const std::stop_token& stop) {
  // A pidfd turns readable when its process ends, so one poll can wait for the child and for the
  // stop request, which the eventfd signals.
  const kessa::UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  const kessa::UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
  if (!process.valid() || !wake.valid()) return ChildProcess::reapIfEnded(pid);
  // Declared after wake, so destroyed before it: the destructor waits out a callback in progress,
  // which therefore cannot write to a closed descriptor.
  const std::stop_callback asked(stop, [&wake] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake.get(), &one, sizeof one);
  });
  using Steady = std::chrono::steady_clock;
  // The cap keeps the conversion in range: 1e6 seconds are 1e15 nanoseconds, well inside 64 bits.
  const auto until = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                         std::chrono::duration<double>(std::min(seconds, 1e6)));
  for (;;) {
    if (const std::optional<int> status = ChildProcess::reapIfEnded(pid)) return status;
    // Rounded up: with 0.4 ms left, truncation would give 0 and end the wait before its deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Steady::now()).count();
    if (left <= 0 || stop.stop_requested()) return std::nullopt;
    pollfd watched[] = {{process.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
    if (::poll(watched, 2, static_cast<int>(std::min<long long>(left, 1 << 30))) < 0 &&
        errno != EINTR) {
      return ChildProcess::reapIfEnded(pid);
    }
  }
}

// Whether xdg-open (`program`) found an application for `item`: false when it cannot start or
// fails within `seconds`, true when it succeeds or still runs then (reaped in the background).
bool opens(const std::string& program, const std::filesystem::path& item, double seconds,
           const std::stop_token& stop) {
  const kessa::UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null.valid()) return false;
  pid_t pid = -1;
  try {
    pid = ChildProcess::spawn(program, {item.string()}, {null.get(), null.get(), null.get()}, true);
  } catch (const std::exception&) {
    return false;
  }
  const std::optional<int> status = endWithin(pid, seconds, stop);
  // No status also follows a stop request, which thus reports the item as opened.
  if (!status) {
    ChildProcess::reapInBackground(pid);
    return true;
  }
  return ChildProcess::reportedStatus(*status) == 0;
}

}  // namespace

void LinuxDesktop::startDetached(const std::string& program,
                                 const std::vector<std::string>& arguments) {
  launch(program, arguments);
}

std::vector<std::string> LinuxDesktop::showItemsArguments(const std::filesystem::path& item) {
  std::string uri;
  for (const char c : kessa::FileUrl::ofItem(item.string())) {
    if (c == ',') {
      uri += "%2C";
    } else {
      uri += c;
    }
  }
  // --print-reply makes dbus-send wait for the answer, so its exit status can tell reveal() to
  // fall back. The last, empty string is ShowItems' startup id.
  return {"--session",
          "--print-reply",
          "--dest=org.freedesktop.FileManager1",
          "--type=method_call",
          "/org/freedesktop/FileManager1",
          "org.freedesktop.FileManager1.ShowItems",
          "array:string:" + uri,
          "string:"};
}

void LinuxDesktop::open(const std::filesystem::path& item, Opened reported) {
  if (!reported) {
    launch(programs_.open, {item.string()});
    return;
  }
  // Captures copies and not the object; the callback runs on the worker's thread.
  workers_.start([program = programs_.open, seconds = programs_.openVerdictSeconds, item,
                  reported = std::move(reported)](std::stop_token stop) {
    reported(opens(program, item, seconds, stop));
  });
}

void LinuxDesktop::reveal(const std::filesystem::path& item) {
  // Copies: the call may end after the object.
  workers_.start([&runner = runner_, programs = programs_, item](std::stop_token) {
    if (runner.run(programs.bus, showItemsArguments(item)).status != 0) {
      launch(programs.open, {item.parent_path().string()});
    }
  });
}

void LinuxDesktop::terminal(const std::filesystem::path& folder) {
  launch(programs_.terminal, {}, folder.string());
}

}  // namespace varnex
