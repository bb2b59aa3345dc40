/*
 * Starts programs and collects their ends without blocking on them. spawn() describes the child's
 * folder, descriptors, signals and session in two attribute objects, then launches it in one call.
 * The caller owns the returned process id and must have it reaped, either by asking reapIfEnded()
 * or by handing it to reapInBackground().
 */
#include "VarnexKessa/mount/ChildProcess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "VarnexKessa/mount/ChildReaper.h"

extern char** environ;

namespace varnex {
namespace {

// posix_spawn's two attribute objects, destroyed on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The posix_spawn family returns its error number instead of setting errno, so the result itself
// is tested.
void check(int error) {
  if (error != 0) throw std::system_error(error, std::generic_category(), "posix_spawn");
}

}  // namespace

pid_t ChildProcess::spawn(const std::string& program, const std::vector<std::string>& arguments,
                          Streams streams, bool newSession,
                          const std::optional<std::string>& folder) {
  SpawnSetup setup;
  // The folder change happens in the child before the program is executed, so a relative `program`
  // is looked up from `folder`.
  if (folder) check(posix_spawn_file_actions_addchdir_np(&setup.actions, folder->c_str()));
  const int targets[] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
  // The copies are made in this order, so an output or error descriptor numbered 0 would already
  // be the new standard input when its turn comes.
  const int sources[] = {streams.input, streams.output, streams.error};
  for (int index = 0; index < 3; ++index) {
    // dup2 clears close-on-exec on the copy: exactly these three reach the program.
    check(posix_spawn_file_actions_adddup2(&setup.actions, sources[index], targets[index]));
  }
  // A thread of the app may block or ignore signals; the program starts with the defaults.
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  check(posix_spawnattr_setsigmask(&setup.attributes, &none));
  check(posix_spawnattr_setsigdefault(&setup.attributes, &all));
  // The mask and default set stored above take effect only when their flags are set here.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (newSession) flags |= POSIX_SPAWN_SETSID;
  check(posix_spawnattr_setflags(&setup.attributes, flags));

  // The array borrows the strings' own buffers, so `program` and `arguments` must stay unchanged
  // until the launch call returns. It has to end with a null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int error =
      posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  if (error != 0) throw std::system_error(error, std::generic_category(), program);
  return pid;
}

std::optional<int> ChildProcess::reapIfEnded(pid_t pid) {
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return status;
    if (got == 0) return std::nullopt;
    // An interrupted call is repeated; other errors, such as the child having been reaped already,
    // end as -1.
    if (errno != EINTR) return -1;
  }
}

void ChildProcess::reapInBackground(pid_t pid) { ChildReaper::process().adopt(pid); }

// Exit code 3 gives 3 and an end by SIGTERM gives 15, so the number alone does not tell the two
// apart. The -1 from reapIfEnded() matches neither test and stays -1.
int ChildProcess::reportedStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return WTERMSIG(status);
  return -1;
}

}  // namespace varnex
