// The one mapping of file-system failures to NT statuses, used by every handler that calls the
// file-system contract. Stateless; safe for concurrent use.
#pragma once

#include <system_error>

#include "native-smb/smb/wire/NtStatus.h"

namespace smb {

// The status of a failure the contract reported as `error` (a POSIX error number), tested in
// this order: none -> success; ENOENT -> OBJECT_NAME_NOT_FOUND; EEXIST -> OBJECT_NAME_COLLISION;
// EACCES or EPERM -> ACCESS_DENIED; ENAMETOOLONG -> OBJECT_NAME_INVALID; ENOSPC, EDQUOT or EFBIG
// -> DISK_FULL; anything else (also an error of another category) -> `fallback`, the status the
// failing step names.
NtStatus statusFor(const std::error_code& error, NtStatus fallback);

}  // namespace smb
