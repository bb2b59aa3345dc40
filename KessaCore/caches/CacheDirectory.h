// A per-drive cache folder. Stateless checks for now; safe for concurrent use.
#pragma once

#include <filesystem>

namespace kessa {

class CacheDirectory {
 public:
  // Succeeds only when `path` itself is a directory and not a symbolic link. Creates nothing and
  // checks neither owner nor mode. Throws std::system_error when the path cannot be examined
  // (for example when it does not exist), KessaFailure 403 "The cache location is not a regular
  // folder." otherwise.
  static void requireDirectory(const std::filesystem::path& path);
};

}  // namespace kessa
