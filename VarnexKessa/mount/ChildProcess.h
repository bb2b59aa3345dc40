// Starting a program with posix_spawn for the mount controller, and what follows: its standard
// streams on the descriptors given, its signal mask and dispositions back to the defaults, and,
// for helpers that must outlive the app, its own session; then reaping it without waiting for it.
// Stateless; safe for concurrent use.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace varnex {

class ChildProcess {
 public:
  struct Streams {
    int input = -1;   // descriptor that becomes standard input
    int output = -1;  // standard output
    int error = -1;   // standard error
  };

  // Starts `program` with `arguments` (argv from position 1), the app's environment and working
  // folder, and `streams` as its descriptors 0 to 2 (no other descriptor of the app: the app's
  // own are close-on-exec). With `newSession` the child leads a session of its own, so the app's
  // terminal and process group reach it no more. With `folder` the child starts in that working
  // folder. Returns its process id; throws std::system_error with the launch's errno (ENOENT for a
  // missing program or folder, EACCES for a program that is not executable).
  static pid_t spawn(const std::string& program, const std::vector<std::string>& arguments,
                     Streams streams, bool newSession,
                     const std::optional<std::string>& folder = std::nullopt);

  // The child's wait status when it has ended (reaping it), none while it runs; a status of -1
  // when `pid` is no child of this process.
  static std::optional<int> reapIfEnded(pid_t pid);
  // Hands `pid` to the process's ChildReaper, which reaps it when it ends, so it never lingers as
  // a zombie while nothing else waits for it. The app keeps nothing of it.
  static void reapInBackground(pid_t pid);
  // The status a caller reports for the wait status `status`: the exit code of a program that
  // exited, the signal's number for one a signal ended.
  static int reportedStatus(int status);
};

}  // namespace varnex
