/*
 * Turns a disposition and the existence of the name into a step, an action and a status, without
 * touching the file system.
 */
#include "native-smb/smb/commands/CreateDisposition.h"

namespace smb {

// Create.cpp also calls this with both values of exists to find the dispositions that empty or
// make a file (0 and 5), so changing a row can change which path a CREATE takes.
CreateDisposition::Decision CreateDisposition::decide(std::uint32_t disposition, bool exists) {
  const Decision created{Step::create, kCreated, NtStatus::kSuccess};
  const Decision opened{Step::open, kOpened, NtStatus::kSuccess};
  const Decision notFound{Step::refuse, kOpened, NtStatus::kObjectNameNotFound};
  switch (disposition) {
    case 0:
      return exists ? Decision{Step::empty, kSuperseded, NtStatus::kSuccess} : created;
    case 1:
      return exists ? opened : notFound;
    case 2:
      return exists ? Decision{Step::refuse, kOpened, NtStatus::kObjectNameCollision} : created;
    case 3:
      return exists ? opened : created;
    case 4:
      return exists ? Decision{Step::empty, kOverwritten, NtStatus::kSuccess} : notFound;
    case 5:
      return exists ? Decision{Step::empty, kOverwritten, NtStatus::kSuccess} : created;
    default:
      // No meaning is defined for a missing name: the disposition itself is refused.
      return exists ? opened : Decision{Step::refuse, kOpened, NtStatus::kInvalidParameter};
  }
}

}  // namespace smb
