#include "platform/CreateFolders.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace kessa {
namespace {

[[noreturn]] void throwCode(int code, const std::filesystem::path& path) {
  throw std::system_error(code, std::generic_category(), path.string());
}

// Makes `folder` itself, walking up only when its parent is missing: a folder that mostly
// exists costs one mkdir, not one per level.
void makeFolder(const std::filesystem::path& folder, mode_t mode) {
  if (::mkdir(folder.c_str(), mode) == 0 || errno == EEXIST) return;
  if (errno != ENOENT) throwCode(errno, folder);
  const std::filesystem::path parent = folder.parent_path();
  if (parent.empty() || parent == folder) throwCode(ENOENT, folder);
  makeFolder(parent, mode);
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) throwCode(errno, folder);
}

}  // namespace

void createFolders(const std::filesystem::path& folder, mode_t mode) {
  makeFolder(folder, mode);
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) throwCode(errno, folder);
  if (!S_ISDIR(status.st_mode)) throwCode(EEXIST, folder);
}

}  // namespace kessa
