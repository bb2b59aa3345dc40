/*
 * Maps a POSIX error number to the NT status a client sees, with the caller choosing the answer
 * for unlisted errors.
 */
#include "native-smb/smb/commands/StatusFor.h"

#include <cerrno>

namespace smb {

NtStatus statusFor(const std::error_code& error, NtStatus fallback) {
  if (!error) return NtStatus::kSuccess;
  // Other categories number their errors independently, so a value equal to ENOENT there could
  // mean something else.
  if (error.category() != std::generic_category() && error.category() != std::system_category()) {
    return fallback;
  }
  switch (error.value()) {
    case ENOENT:
      return NtStatus::kObjectNameNotFound;
    case EEXIST:
      return NtStatus::kObjectNameCollision;
    case EACCES:
    case EPERM:
      return NtStatus::kAccessDenied;
    case ENAMETOOLONG:
      return NtStatus::kObjectNameInvalid;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return NtStatus::kDiskFull;
    default:
      return fallback;
  }
}

}  // namespace smb
