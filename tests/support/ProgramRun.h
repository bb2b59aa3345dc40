// Runs another program to completion for a test (a real SMB client, a Python peer), with its
// standard input empty and its standard output and error captured together, within a time limit.
// Safe for concurrent use.
#pragma once

#include <string>
#include <vector>

namespace kessa::testing {

struct ProgramResult {
  // The exit status, or 128 + the signal that ended it (9 after the time limit).
  int status = -1;
  bool timedOut = false;
  // Standard output and standard error, interleaved as written.
  std::string output;
};

// Runs `arguments` (the program, searched in PATH, then its arguments) and waits at most
// `seconds` for it, killing it with SIGKILL after that. Throws std::system_error when it cannot
// be started.
ProgramResult runProgram(const std::vector<std::string>& arguments, double seconds = 60);

}  // namespace kessa::testing
