// Creation of private folders: mkdir -p with mode 0700 for every folder it makes. Stateless; safe
// for concurrent use.
#pragma once

#include <filesystem>

namespace kessa {

class PrivateFolder {
 public:
  // Makes `folder` and its missing parents with mode 0700; folders that exist (also through a
  // symbolic link) are left as they are. Throws std::system_error with the failing call's errno,
  // or EEXIST when something other than a folder is in the way.
  static void create(const std::filesystem::path& folder);
};

}  // namespace kessa
