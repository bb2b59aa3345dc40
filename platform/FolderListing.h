// The entries of one folder, one level deep, hidden ones included. Stateless; safe for
// concurrent use.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace kessa {

class FolderListing {
 public:
  // The paths of every entry directly in `folder` ("." and ".." aside), in the order the file
  // system lists them; no attribute is read. Throws std::system_error when `folder` cannot be
  // listed.
  static std::vector<std::filesystem::path> entries(const std::filesystem::path& folder);

  // Calls `visit` with the name of every entry directly in `folder` ("." and ".." aside), in the
  // same order, and makes no path: for folders whose names are mostly passed over. The view is
  // valid only during the call. Throws std::system_error when `folder` cannot be listed, and
  // what `visit` throws.
  static void eachName(const std::filesystem::path& folder,
                       const std::function<void(std::string_view name)>& visit);
};

}  // namespace kessa
