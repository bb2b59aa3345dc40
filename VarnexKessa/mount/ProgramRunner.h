// Runs a system program to its end for the mount controller (umount, fusermount3, the extension's
// mount command) and collects its exit status and output, never throwing. A program that runs too
// long is asked to stop (SIGTERM) after the watchdog, killed (SIGKILL) after a grace, and read no
// longer after a second grace, so that neither a program ignoring SIGTERM, a grandchild holding
// the output pipe, nor an umount stuck on a dead server can hold the caller for ever. The run
// blocks its thread: the main thread awaits it through offMain. Safe for concurrent use.
#pragma once

#include <string>
#include <vector>

namespace varnex {

// What a program run gave: status -1 with a sentence for the user when the app could not start or
// finish the program; otherwise the program's exit code, or the number of the signal that ended it
// (15 when the watchdog's SIGTERM did), and its output.
struct ProgramResult {
  int status = -1;
  std::string output;

  friend bool operator==(const ProgramResult&, const ProgramResult&) = default;
};

// How long a run may last.
struct ProgramTiming {
  double watchdogSeconds = 45;  // SIGTERM once the program has run this long
  double graceSeconds = 5;      // SIGKILL this long after the SIGTERM; reading ends as long after
};

class ProgramRunner {
 public:
  using Timing = ProgramTiming;
  // The most output kept; the rest is read and dropped.
  static constexpr std::size_t kMaximumOutput = 1 << 20;

  explicit ProgramRunner(Timing timing = {}) : timing_(timing) {}

  // Runs `program` (an absolute path: no search) with `arguments`, standard input the null device,
  // standard output and error into one pipe. The output is the bytes as UTF-8 with blanks and line
  // breaks trimmed at both ends, or "" when they are not UTF-8. (-1, "Could not run <program>: <the
  // system's reason>.") when it cannot start; (-1, "<program> did not stop.") when it still has
  // not ended after the SIGKILL and its grace (a background reaper takes it then).
  ProgramResult run(const std::string& program, const std::vector<std::string>& arguments) const;

 private:
  const Timing timing_;
};

}  // namespace varnex
