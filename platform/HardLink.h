// Hard links: a second name for an existing file, sharing its inode and content without a copy.
// Stateless; safe for concurrent use.
#pragma once

#include <filesystem>

namespace kessa {

class HardLink {
 public:
  // Makes `link` a new name of the file at `existing` (a symbolic link at `existing` is linked
  // itself, not followed). Throws std::system_error, EEXIST when something is at `link` already.
  static void create(const std::filesystem::path& existing, const std::filesystem::path& link);
};

}  // namespace kessa
