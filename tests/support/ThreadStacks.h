// Where the threads of a process wait in the kernel, as /proc/<pid>/task/<tid>/stack shows it
// (readable by root, as the tests run): for a test that must hold a call at a kernel wait before
// it acts. Stateless.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace kessa::testing {

// True when a thread of process `pid` waits now in the kernel function `function`; false when
// none does or the process is gone.
inline bool anyThreadWaitsIn(pid_t pid, std::string_view function) {
  std::error_code error;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream stack(task.path() / "stack");
    const std::string text(std::istreambuf_iterator<char>(stack), {});
    if (text.find(function) != std::string::npos) return true;
  }
  return false;
}

}  // namespace kessa::testing
