// Probes on functions of built programs, for counting from outside how often a running program
// calls them (TracedProcesses records them): each is a uprobe defined through `perf probe` under
// a group named after this process, at the entry of the function, found by its demangled name
// in the program's symbol table (`nm`). The probes fire in every process of that program file,
// so a group is private to one benchmark process; all of it is removed at destruction (a killed
// benchmark leaves its group defined until `perf probe -d 'kessabench<pid>:*'`). Needs root and
// the kernel's uprobe events. One thread.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "tests/support/ProgramRun.h"

namespace kessa {

class UserProbes {
 public:
  UserProbes() : group_("kessabench" + std::to_string(::getpid())) {}
  ~UserProbes() {
    if (defined_) testing::runProgram({"perf", "probe", "-q", "-d", group_ + ":*"});
  }
  UserProbes(const UserProbes&) = delete;
  UserProbes& operator=(const UserProbes&) = delete;

  // Defines probe `name` at the entry of the function of `program` whose demangled name is
  // `function` (without its parameters; the first such symbol of the text section), recording
  // `fetch` (perf probe's argument syntax, e.g. "op=+0(+0(%si)):string"; may be empty). Returns
  // the event's name for perf ("<group>:<name>"), or none after writing why to `why`.
  std::optional<std::string> add(const std::filesystem::path& program, const std::string& name,
                                 const std::string& function, const std::string& fetch,
                                 std::string& why) {
    const testing::ProgramResult symbols =
        testing::runProgram({"nm", "-C", "--defined-only", program.string()});
    if (symbols.status != 0) {
      why = "nm cannot read " + program.string();
      return std::nullopt;
    }
    std::istringstream lines(symbols.output);
    std::string address;
    for (std::string line; std::getline(lines, line);) {
      const std::size_t at = line.find(" T " + function + "(");
      if (at != std::string::npos) {
        address = line.substr(0, at);
        break;
      }
    }
    if (address.empty()) {
      why = function + " is not in " + program.string();
      return std::nullopt;
    }
    std::string probe = group_ + ":" + name + "=0x" + address;
    if (!fetch.empty()) probe += " " + fetch;
    const testing::ProgramResult added =
        testing::runProgram({"perf", "probe", "-q", "-x", program.string(), "-a", probe});
    if (added.status != 0) {
      why = "perf probe failed: " + added.output.substr(0, 500);
      return std::nullopt;
    }
    defined_ = true;
    return group_ + ":" + name;
  }

 private:
  std::string group_;
  bool defined_ = false;
};

}  // namespace kessa
