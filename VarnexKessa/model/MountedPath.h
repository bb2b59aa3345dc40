// Where a service path of a mounted drive lies under its mount point: the path's first character
// (the leading "/") dropped and the rest appended. Refuses a path whose components include an
// empty one (other than a single trailing "/"), "." or "..", and any result that would not stay
// under the mount point. Stateless.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace varnex {

struct MountedPath {
  // The location of `path` ("/" or empty: the mount point itself) under `mountPoint`; none when
  // refused.
  static std::optional<std::filesystem::path> resolve(const std::filesystem::path& mountPoint,
                                                      std::string_view path);
};

}  // namespace varnex
