// A program started for a test with pipes on its standard input, output and error, and
// optionally a pipe on its descriptor 3 that the test reads and a descriptor of the test's as its
// descriptor 4. The parent owns it; the destructor
// kills and reaps a program still running. One thread uses it.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Bytes.h"
#include "platform/UniqueFd.h"

namespace kessa::testing {

class PipedProgram {
 public:
  struct Options {
    // Variables set (or, with no value, removed) in the program's environment.
    std::map<std::string, std::optional<std::string>> environment;
    // Give the program the write end of a pipe as descriptor 3.
    bool descriptorThree = false;
    // A descriptor of the test's (kept open by it) to give the program as descriptor 4.
    int descriptorFour = -1;
  };

  // Starts `arguments` (the program's path, then its arguments). Throws std::system_error when
  // it cannot be started.
  PipedProgram(const std::vector<std::string>& arguments, const Options& options);
  ~PipedProgram();
  PipedProgram(const PipedProgram&) = delete;
  PipedProgram& operator=(const PipedProgram&) = delete;

  pid_t pid() const { return pid_; }
  // Writes all of `bytes` to the program's input; false when it has closed it.
  bool write(ByteView bytes);
  void closeInput() { input_.reset(); }
  // Exactly `count` bytes of its output, or none when it ends first or `seconds` pass.
  std::optional<Bytes> read(std::size_t count, double seconds = 30);
  // One line of its output without its newline, or none when it ends first or `seconds` pass
  // between two bytes.
  std::optional<std::string> readLine(double seconds = 60);
  // How many bytes arrived on descriptor 3 within `seconds` (waiting that long only while none
  // came; later bytes are counted when already there).
  int changes(double seconds);
  // Waits for the end: the exit status, or 128 + the signal that ended it. After `seconds` the
  // program is killed with SIGKILL and 137 is returned.
  int wait(double seconds = 60);
  void kill(int signal);
  // Everything it wrote to standard error; call after wait().
  std::string errors();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  UniqueFd input_;
  UniqueFd output_;
  UniqueFd error_;
  UniqueFd changes_;
};

}  // namespace kessa::testing
