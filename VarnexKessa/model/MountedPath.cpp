/*
 * Turns a service path into a file location one component at a time, so a single bad component
 * refuses the whole path.
 */
#include "VarnexKessa/model/MountedPath.h"

#include <string>

namespace varnex {

std::optional<std::filesystem::path> MountedPath::resolve(const std::filesystem::path& mountPoint,
                                                          std::string_view path) {
  if (path.empty() || path == "/") return mountPoint;
  if (path.front() != '/') return std::nullopt;
  std::string_view rest = path.substr(1);
  // Only one trailing slash is forgiven: "/a/b/" is walked as "a/b", while "/a//" leaves "a/",
  // whose empty last component is refused.
  if (rest.ends_with('/')) rest.remove_suffix(1);
  std::filesystem::path result = mountPoint;
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    // A NUL is refused too, because system calls taking C strings would cut the name short there.
    if (component.empty() || component == "." || component == ".." ||
        component.find('\0') != std::string_view::npos) {
      return std::nullopt;
    }
    result /= std::string(component);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Every component is a plain name, so the result stays below the mount point; checked anyway.
  const auto relative = result.lexically_relative(mountPoint);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return result;
}

}  // namespace varnex
