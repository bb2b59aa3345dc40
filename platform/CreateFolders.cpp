#include "platform/CreateFolders.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace kessa {

void createFolders(const std::filesystem::path& folder, mode_t mode) {
  std::filesystem::path partial;
  for (const auto& component : folder) {
    partial /= component;
    if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
      throw std::system_error(errno, std::generic_category(), partial.string());
    }
  }
}

}  // namespace kessa
