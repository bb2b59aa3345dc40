#include "platform/CreateFolders.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace kessa {
namespace {

[[noreturn]] void throwCode(int code, const std::filesystem::path& path) {
  throw std::system_error(code, std::generic_category(), path.string());
}

}  // namespace

void createFolders(const std::filesystem::path& folder, mode_t mode) {
  std::filesystem::path partial;
  for (const auto& component : folder) {
    partial /= component;
    if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) throwCode(errno, partial);
  }
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) throwCode(errno, folder);
  if (!S_ISDIR(status.st_mode)) throwCode(EEXIST, folder);
}

}  // namespace kessa
