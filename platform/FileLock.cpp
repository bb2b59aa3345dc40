/*
 * Ties an exclusive flock to an object that owns the descriptor. The file is opened first, then
 * lock or tryLock takes the descriptor over and hands it on to the FileLock once the lock is held.
 */
#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <system_error>

namespace kessa {

UniqueFd FileLock::open(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) throw std::system_error(errno, std::generic_category(), path.string());
  return fd;
}

FileLock FileLock::lock(UniqueFd fd) {
  while (::flock(fd.get(), LOCK_EX) != 0) {
    // A signal can interrupt the wait; the lock is not held then, so the call is repeated.
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "flock");
  }
  return FileLock(std::move(fd));
}

std::optional<FileLock> FileLock::tryLock(UniqueFd fd) {
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    // `fd` was passed by value and is given up here, so another attempt needs a freshly opened
    // descriptor.
    if (errno == EWOULDBLOCK) return std::nullopt;
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "flock");
  }
  return FileLock(std::move(fd));
}

struct stat FileLock::status() const {
  struct stat result {};
  if (::fstat(fd_.get(), &result) != 0) {
    throw std::system_error(errno, std::generic_category(), "fstat");
  }
  return result;
}

}  // namespace kessa
