/*
 * Starts the drive helper and waits until it reports itself ready. launchNative() opens the log,
 * makes a random secret, starts the program with pipes on its input and output, sends the secret
 * as one line of hex and reads one line of JSON back. A failure after the start goes through
 * stopHelper(), so no half-started helper is left without a reaper. On success the helper keeps
 * running in its own session.
 */
#include "VarnexKessa/mount/HelperLauncher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>

#include "VarnexKessa/mount/ChildProcess.h"
#include "platform/Json.h"
#include "platform/SecureRandom.h"
#include "platform/UniqueFd.h"

namespace varnex {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The helper's log: opened for writing only, created 0600 or truncated, never through a link, and
// only a regular file (a FIFO planted there would block the open or the helper).
kessa::UniqueFd openLog(const std::filesystem::path& file) {
  kessa::UniqueFd fd(::open(
      file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  struct stat facts {};
  // The mode given to open() applies only to a file it creates, so fchmod() also brings an
  // existing log to 0600.
  if (!fd.valid() || ::fstat(fd.get(), &facts) != 0 || !S_ISREG(facts.st_mode) ||
      facts.st_uid != ::geteuid() || ::fchmod(fd.get(), 0600) != 0) {
    return {};
  }
  // Blocking again: the helper writes its log as a plain file.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Writes all of `bytes` to the pipe `fd` without the SIGPIPE of a reader gone: that is a failed
// write here, not the app's end.
bool writeWithoutSignal(int fd, const char* bytes, std::size_t size) {
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  // A write to a pipe without a reader raises SIGPIPE in the writing thread, so blocking it in
  // this thread is enough.
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  bool written = true;
  while (size > 0) {
    const ssize_t put = ::write(fd, bytes, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      written = false;
      break;
    }
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  if (!written) {
    // Take the SIGPIPE this thread has pending before the mask goes back.
    const timespec now{0, 0};
    // The zero timeout makes this a check that does not wait. Restoring the mask with the signal
    // still pending would deliver it then.
    while (sigtimedwait(&pipeSignal, nullptr, &now) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return written;
}

bool validReady(const std::string& line) {
  try {
    const kessa::Json ready = kessa::json::parse(line);
    if (!ready.is_object()) return false;
    const auto port = kessa::json::required<std::int64_t>(ready, "port");
    const auto journal = kessa::json::required<std::int64_t>(ready, "journal_pid");
    // Port 4450 with journal_pid 812 passes; port 0, port 70000 or a missing field does not.
    return port >= 1 && port <= 65535 && journal >= 1;
  } catch (const std::exception&) {
    return false;
  }
}

// Ends a helper whose launch failed: SIGTERM when it still runs, reaped in the background.
void stopHelper(pid_t pid) {
  // A child not yet reaped keeps its process id, so the signal below cannot reach an unrelated
  // process that was given the same number.
  if (!ChildProcess::reapIfEnded(pid)) {
    ::kill(pid, SIGTERM);
    ChildProcess::reapInBackground(pid);
  }
}

}  // namespace

ProgramResult HelperLauncher::launchNative(const std::filesystem::path& helpers,
                                           const std::filesystem::path& resource,
                                           const std::string& drive,
                                           const std::filesystem::path& target) const {
  const std::string program = (helpers / kHelperProgram).string();
  const std::vector<std::string> arguments = {(helpers / kJournalHostProgram).string(),
                                              resource.string(), drive, target.string()};
  const kessa::UniqueFd log = openLog(resource / "native-helper.log");
  if (!log.valid()) return {-1, kLogFailure};

  std::array<std::uint8_t, 32> secret{};
  // 32 bytes make 64 hex digits, plus one place for the newline. There is no terminating NUL, so
  // the line is passed on with its size.
  std::array<char, 65> line{};
  try {
    kessa::SecureRandom::fill(secret);
  } catch (const std::system_error&) {
    return {-1, kRandomFailure};
  }
  for (std::size_t index = 0; index < secret.size(); ++index) {
    // The high half of the byte comes first: 0xa7 at index 0 puts 'a' in line[0] and '7' in
    // line[1].
    line[2 * index] = kHexDigits[secret[index] >> 4];
    line[2 * index + 1] = kHexDigits[secret[index] & 0xf];
  }
  line[64] = '\n';
  // explicit_bzero() is used because a compiler may drop a plain memset() of a buffer that is not
  // read again.
  explicit_bzero(secret.data(), secret.size());

  int input[2], output[2];
  if (::pipe2(input, O_CLOEXEC) != 0) return {-1, kStartFailure};
  // Owned at once, so a failure of the second pipe still closes the first.
  kessa::UniqueFd inputRead(input[0]), inputWrite(input[1]);
  if (::pipe2(output, O_CLOEXEC) != 0) return {-1, kStartFailure};
  kessa::UniqueFd outputRead(output[0]), outputWrite(output[1]);

  pid_t pid = -1;
  try {
    pid = ChildProcess::spawn(program, arguments, {inputRead.get(), outputWrite.get(), log.get()},
                              true);
  } catch (const std::system_error&) {
    explicit_bzero(line.data(), line.size());
    return {-1, kStartFailure};
  }
  // The app's copies of the child's ends must go. With outputWrite open, the read below would
  // never see the end of output from a helper that died; with inputRead open, writing to a dead
  // helper would not fail.
  inputRead.reset();
  outputWrite.reset();

  const bool handedOver = writeWithoutSignal(inputWrite.get(), line.data(), line.size());
  explicit_bzero(line.data(), line.size());
  // Closing the pipe gives the helper end of file after the one line.
  if (!handedOver || ::close(inputWrite.release()) != 0) {
    stopHelper(pid);
    return {-1, kStartFailure};
  }

  const double deadline = clock_.monotonicSeconds() + timing_.readySeconds;
  std::string buffered;
  bool ready = false;
  while (clock_.monotonicSeconds() < deadline) {
    if (buffered.size() > kMaximumReadyLine) break;
    pollfd watched{outputRead.get(), POLLIN, 0};
    // Waiting in short slices lets the loop recheck the deadline while the helper is silent; a
    // pollSeconds of 0.05 becomes 50 ms.
    const int polled = ::poll(&watched, 1, static_cast<int>(timing_.pollSeconds * 1000));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) break;
    if (polled == 0) continue;
    char byte = 0;
    ssize_t got;
    do {
      // One byte after a successful poll() never blocks, whereas waiting for a full line could
      // outlast the deadline. A closed pipe also wakes poll() and reads as 0, which ends the wait
      // early.
      got = ::read(outputRead.get(), &byte, 1);
    } while (got < 0 && errno == EINTR);
    if (got != 1) break;
    if (byte == '\n') {
      // Only the first line counts: if it is not a valid report, the launch fails without reading
      // further.
      ready = validReady(buffered);
      break;
    }
    buffered.push_back(byte);
  }
  if (!ready) {
    stopHelper(pid);
    return {-1, kReadyFailure};
  }
  // The zero below means that the helper is ready, not that it has ended; the reaper collects it
  // whenever it does.
  ChildProcess::reapInBackground(pid);
  return {0, ""};
}

}  // namespace varnex
