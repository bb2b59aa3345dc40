// Runs a program on a pseudo-terminal of its own and types one answer the first time it
// prompts: for the system mount program, which asks for the password on its terminal, so the
// password never appears on a command line, in an option text or in the environment. One call
// at a time per object; no state is kept between calls.
#pragma once

#include <string>
#include <vector>

namespace nativemount {

class PromptedProgram {
 public:
  // Runs `arguments` (the program by absolute path, then its arguments) with `environment` as
  // its whole environment, its standard streams on the slave side of a new pseudo-terminal with
  // echo off, in a new session whose controlling terminal that is. The first time the last 2048
  // bytes it wrote contain `prompt`, `answer` and a line feed are written, once. Killed after
  // `seconds`. An empty `prompt` is never answered. Returns its exit status, or -1 when a signal
  // ended it (the time limit included). Throws std::system_error when the terminal cannot be made
  // or the program cannot start.
  static int run(const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, const std::string& prompt,
                 const std::string& answer, double seconds);
};

}  // namespace nativemount
