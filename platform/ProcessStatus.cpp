#include "platform/ProcessStatus.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/UniqueFd.h"

namespace kessa {

ProcessStatus::Life ProcessStatus::of(const std::filesystem::path& processes, pid_t pid) {
  // Read with one call: the app asks at every tick of its polling loop.
  const UniqueFd fd(
      ::open((processes / std::to_string(pid) / "stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Life::gone;
  char buffer[512];
  ssize_t got;
  do {
    got = ::read(fd.get(), buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return Life::running;
  const std::string_view line(buffer, static_cast<std::size_t>(got));
  // "pid (name) state ...": the name (at most 15 bytes) may hold any character, so the state
  // follows the last ')'; nothing after it holds one, so the line's start is enough.
  const std::size_t name = line.rfind(')');
  if (name == std::string_view::npos || name + 2 >= line.size()) return Life::running;
  const char state = line[name + 2];
  return state == 'Z' || state == 'X' ? Life::zombie : Life::running;
}

}  // namespace kessa
