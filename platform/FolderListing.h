// The entries of one folder, one level deep, hidden ones included. Stateless; safe for
// concurrent use.
#pragma once

#include <filesystem>
#include <vector>

namespace kessa {

class FolderListing {
 public:
  // The paths of every entry directly in `folder` ("." and ".." aside), in the order the file
  // system lists them; no attribute is read. Throws std::system_error when `folder` cannot be
  // listed.
  static std::vector<std::filesystem::path> entries(const std::filesystem::path& folder);
};

}  // namespace kessa
