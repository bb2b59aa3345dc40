/*
 * Starts a program on a fresh pseudo-terminal and then drives it from a single polling loop. The
 * terminal is prepared first, the child is spawned with it as its standard streams, and the loop
 * then watches for exit, enforces the time limit, drains output and types the answer once. The
 * descriptors close themselves on any throw, and the child is reaped before a status is returned.
 */
#include "native-smb/mount/PromptedProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/UniqueFd.h"

namespace nativemount {
namespace {

[[noreturn]] void throwErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// For calls that return their error number instead of setting errno, as the posix_spawn family
// does.
void check(int error, const char* what) {
  if (error != 0) throw std::system_error(error, std::generic_category(), what);
}

// The pointers lead into the strings' own buffers, so `texts` must stay alive and unchanged while
// they are used. The closing null is the end mark that argv and envp need.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

int PromptedProgram::run(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment, const std::string& prompt,
                         const std::string& answer, double seconds) {
  kessa::UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.valid()) throwErrno("posix_openpt");
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) throwErrno("unlockpt");
  char slaveName[128];
  check(::ptsname_r(master.get(), slaveName, sizeof slaveName), "ptsname");
  {
    // Echo off before the program starts, so the answer is never echoed back.
    kessa::UniqueFd slave(::open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave.valid()) throwErrno("open terminal");
    termios attributes{};
    if (::tcgetattr(slave.get(), &attributes) != 0) throwErrno("tcgetattr");
    attributes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (::tcsetattr(slave.get(), TCSANOW, &attributes) != 0) throwErrno("tcsetattr");
  }

  posix_spawn_file_actions_t actions;
  check(::posix_spawn_file_actions_init(&actions), "spawn");
  posix_spawnattr_t attributes;
  check(::posix_spawnattr_init(&attributes), "spawn");
  // A new session first; opening the terminal in it then makes it the controlling terminal.
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  sigset_t none;
  // The child would otherwise inherit the calling thread's mask and could start with signals
  // blocked.
  sigemptyset(&none);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawn_file_actions_addopen(&actions, 0, slaveName, O_RDWR, 0);
  ::posix_spawn_file_actions_adddup2(&actions, 0, 1);
  ::posix_spawn_file_actions_adddup2(&actions, 0, 2);
  std::vector<std::string> argv = arguments;
  std::vector<std::string> envp = environment;
  pid_t pid = -1;
  // argv[0] is both the path and the program's own first argument, so `arguments` must not be
  // empty. No PATH search is made.
  const int error = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attributes,
                                  pointersTo(argv).data(), pointersTo(envp).data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  check(error, argv[0].c_str());

  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds));
  std::string seen;
  bool answered = false;
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    // The blocking waitpid after SIGKILL reaps the child. One that exited just before the signal
    // still yields its own exit status.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    pollfd entry{master.get(), POLLIN, 0};
    // The 20 ms wait bounds how late an exit or the deadline is noticed while the program is
    // silent.
    if (::poll(&entry, 1, 20) <= 0 || (entry.revents & POLLIN) == 0) {
      // A hung-up terminal (the program closed it) still leaves the exit to wait for.
      if ((entry.revents & (POLLHUP | POLLERR)) != 0) ::usleep(20000);
      continue;
    }
    char piece[256];
    const ssize_t got = ::read(master.get(), piece, sizeof piece);
    if (got <= 0) continue;
    seen.append(piece, static_cast<std::size_t>(got));
    // Keeping a tail lets a prompt split across two reads still match. With 2000 bytes kept and
    // 256 read, the oldest 208 go; a prompt longer than 2048 bytes can't match.
    if (seen.size() > 2048) seen.erase(0, seen.size() - 2048);
    if (!answered && !prompt.empty() && seen.find(prompt) != std::string::npos) {
      answered = true;
      const std::string line = answer + "\n";
      [[maybe_unused]] const ssize_t wrote = ::write(master.get(), line.data(), line.size());
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace nativemount
