// Whether a process still runs, as the kernel's process folder (/proc, or a test's folder in its
// form) shows it in <processes>/<pid>/stat. A process whose main thread has ended while another
// of its threads still runs is a zombie there: a killed program one of whose threads the kernel
// keeps waiting (behind a call into a FUSE mount the program served, say) never ends until that
// wait does. Stateless; safe for concurrent use.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace kessa {

class ProcessStatus {
 public:
  enum class Life {
    running,  // listed, and not a zombie (a stat line of another form counts as running too)
    zombie,   // its main thread has ended; other threads of it may still run and hold its files
    gone,     // not listed (or its stat cannot be opened)
  };

  static constexpr const char* kProcesses = "/proc";

  // The life of process `pid` as `processes` shows it now.
  static Life of(const std::filesystem::path& processes, pid_t pid);
  // True when the main thread of `pid` has ended: zombie or gone.
  static bool mainThreadEnded(const std::filesystem::path& processes, pid_t pid) {
    return of(processes, pid) != Life::running;
  }
};

}  // namespace kessa
