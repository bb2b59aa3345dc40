#include "platform/ProcessStatus.h"

#include <fstream>
#include <string>

namespace kessa {

ProcessStatus::Life ProcessStatus::of(const std::filesystem::path& processes, pid_t pid) {
  std::ifstream file(processes / std::to_string(pid) / "stat");
  if (!file) return Life::gone;
  std::string line;
  std::getline(file, line);
  // "pid (name) state ...": the name may hold any character, so the state follows the last ')'.
  const std::size_t name = line.rfind(')');
  if (name == std::string::npos || name + 2 >= line.size()) return Life::running;
  const char state = line[name + 2];
  return state == 'Z' || state == 'X' ? Life::zombie : Life::running;
}

}  // namespace kessa
