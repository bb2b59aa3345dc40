/*
 * Opens a lock file, vets it through its descriptor, and only then tries the lock.
 */
#include "platform/PrivateLockFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kessa {

UniqueFd PrivateLockFile::open(const std::filesystem::path& path) {
  UniqueFd fd = FileLock::open(path);
  struct stat status {};
  // Examining the descriptor, not the path, means the file checked is the one locked; a throw
  // closes it.
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::getuid() ||
      (status.st_mode & 077) != 0 || status.st_nlink != 1) {
    throw std::system_error(EACCES, std::generic_category(), path.string());
  }
  return fd;
}

std::optional<FileLock> PrivateLockFile::tryLock(const std::filesystem::path& path) {
  return FileLock::tryLock(open(path));
}

}  // namespace kessa
