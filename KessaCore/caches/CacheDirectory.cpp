#include "KessaCore/caches/CacheDirectory.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "KessaCore/client/KessaFailure.h"

namespace kessa {

void CacheDirectory::requireDirectory(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    throw std::system_error(errno, std::generic_category(), path.string());
  }
  // lstat reports a symbolic link as a link, never as the folder it points at.
  if (!S_ISDIR(status.st_mode)) {
    throw KessaFailure(403, "The cache location is not a regular folder.");
  }
}

}  // namespace kessa
