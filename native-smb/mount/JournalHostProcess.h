// The journal host child of the mount helper: started with the drive's private folder and id as
// its only arguments, its standard input, output and error on pipes the helper holds (the helper
// passes the errors on, HostErrorRelay), and descriptor 3 the write end of the change pipe
// (VARNEX_CHANGE_FD=3 in its environment), and descriptor 4 the content region the bridge passes
// data through (VARNEX_CONTENT_FD=4, docs/mount-frames.md). The helper keeps the change pipe's
// read end only. One owner; waitForExit() may run on one thread while kill() is called from
// another.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <optional>
#include <string>

#include "platform/ContentRegion.h"
#include "platform/UniqueFd.h"

namespace nativemount {

class JournalHostProcess {
 public:
  // Starts `program`. Throws std::system_error with the system's message when a pipe or the
  // content region cannot be made or the program cannot be started.
  JournalHostProcess(const std::string& program, const std::string& privateFolder,
                     const std::string& drive);
  // Kills and reaps a child not yet reaped.
  ~JournalHostProcess();
  JournalHostProcess(const JournalHostProcess&) = delete;
  JournalHostProcess& operator=(const JournalHostProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The helper's ends of the pipes; each may be taken once.
  kessa::UniqueFd takeInput() { return std::move(input_); }
  kessa::UniqueFd takeOutput() { return std::move(output_); }
  kessa::UniqueFd takeChanges() { return std::move(changes_); }
  kessa::UniqueFd takeErrors() { return std::move(errors_); }
  // The content region the host was handed (MountChannel::kContentSlots slots); may be taken once.
  std::optional<kessa::ContentRegion> takeRegion() { return std::move(region_); }

  // Blocks until the child has ended and reaps it; returns its wait status. Call once.
  int waitForExit();
  // SIGKILL to a child not yet reaped.
  void kill();

 private:
  pid_t pid_ = -1;
  std::atomic<bool> reaped_{false};
  kessa::UniqueFd input_;
  kessa::UniqueFd output_;
  kessa::UniqueFd changes_;
  kessa::UniqueFd errors_;
  std::optional<kessa::ContentRegion> region_;
};

}  // namespace nativemount
