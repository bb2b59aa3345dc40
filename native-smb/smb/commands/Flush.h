// FLUSH: makes an open file's writes durable. Runs on the connection's request loop.
#pragma once

#include "native-smb/smb/commands/CommandTable.h"

namespace smb {

// Syncs the handle's WritableFile under the share's lock held exclusively; a failure answers its
// statusFor status with ACCESS_DENIED as the fallback. Every other case succeeds: a short body,
// an unknown handle, a handle with nothing to sync.
Reply flush(Connection& connection, const Request& request);

}  // namespace smb
