// An advisory exclusive flock on a lock file, held for as long as the object lives; the kernel
// drops it when the holding process ends, however it ends. Every lock opens its own descriptor,
// so two holders in one process contend like two processes. One owner; movable.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "platform/UniqueFd.h"

namespace kessa {

class FileLock {
 public:
  // Opens `path` for locking: created with mode 0600 when missing, never through a final
  // symbolic link, close-on-exec. Throws std::system_error with the open's errno.
  static UniqueFd open(const std::filesystem::path& path);
  // Takes the lock on `fd`, waiting as long as another holder has it. Throws std::system_error.
  static FileLock lock(UniqueFd fd);
  // Takes the lock only if it is free now; none when another holder has it. Throws
  // std::system_error for other failures.
  static std::optional<FileLock> tryLock(UniqueFd fd);
  // Takes ownership of `fd`, whose lock the caller has just taken by other means.
  static FileLock holding(UniqueFd fd) { return FileLock(std::move(fd)); }

  int fd() const { return fd_.get(); }
  // fstat of the locked file; throws std::system_error.
  struct stat status() const;

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace kessa
