// Lock files that the processes of one user share and never wait on (request slots, memory slabs,
// pacing records): opened as FileLock::open does, then refused unless the file is the user's own,
// closed to everybody else and reached by one name only, so no other user can hold or plant a
// slot. Stateless; safe for concurrent use.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/FileLock.h"
#include "platform/UniqueFd.h"

namespace kessa {

class PrivateLockFile {
 public:
  // Opens `path` for locking (created 0600 when missing, never through a final symbolic link,
  // close-on-exec) and checks it: a regular file owned by the real user id, no group or other
  // permission bit, exactly one hard link. Throws std::system_error with the open's errno, or
  // EACCES when a check fails (the descriptor is closed then).
  static UniqueFd open(const std::filesystem::path& path);

  // open(), then one non-blocking try at the exclusive lock. None when another descriptor holds
  // it (in this process or another). Throws what open() throws, or std::system_error with the
  // lock's errno.
  static std::optional<FileLock> tryLock(const std::filesystem::path& path);
};

}  // namespace kessa
