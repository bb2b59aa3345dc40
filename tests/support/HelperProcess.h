// A program run for a test with its standard input, output and error on pipes, its
// ready line read with a bounded wait, and its exit awaited with a bound. The destructor kills
// and reaps a helper still running. One thread at a time.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace kessa::testing {

class HelperProcess {
 public:
  // Starts the helper with `arguments`, `environment` added to the test's own, writes `input` to
  // its standard input and closes it unless `keepInput`.
  HelperProcess(const std::vector<std::string>& arguments, const std::string& input,
                const std::vector<std::string>& environment = {}, bool keepInput = false);
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The first line of standard output with its line feed, or nothing when none came in
  // `seconds` (or the output ended first).
  std::optional<std::string> readyLine(double seconds = 30);
  // Everything written to standard output until it ended.
  std::string restOfOutput(double seconds = 30);
  void signal(int number);
  // The exit status (128 + signal when killed); a helper still running after `seconds` is
  // killed with SIGKILL and -1 is returned.
  int wait(double seconds = 30);
  // Standard error until the end (call after wait()).
  std::string errorText();

 private:
  // Writes `input` to the child's standard input; what the child no longer reads is dropped.
  void writeInput(const std::string& input);
  pid_t pid_ = -1;
  bool reaped_ = false;
  kessa::UniqueFd input_;
  kessa::UniqueFd output_;
  kessa::UniqueFd error_;
  std::string pending_;  // output read past the ready line
};

}  // namespace kessa::testing
