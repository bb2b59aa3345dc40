/*
 * Splits a path at its first ":" and cleans just the part before it, and finds a path's last
 * element by text alone.
 */
#include "native-smb/mount/BridgePath.h"

#include "platform/CleanPath.h"

namespace nativemount {

BridgePath::Split BridgePath::split(std::string_view path) {
  const std::size_t colon = path.find(':');
  if (colon == std::string_view::npos) return {kessa::cleanPath(path), ""};
  // Later colons stay in the stream name: "a:b:c" gives stream "b:c".
  return {kessa::cleanPath(path.substr(0, colon)), std::string(path.substr(colon + 1))};
}

std::string BridgePath::lastElement(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace nativemount
