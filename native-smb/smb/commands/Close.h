// CLOSE: ends a handle, and removes its file or folder when it was opened delete-on-close. Runs
// on the connection's request loop; holds the share's lock exclusively for the removal.
#pragma once

#include "native-smb/smb/commands/CommandTable.h"

namespace smb {

// Syncs what was written through the handle since its last sync (unless it is to be removed),
// closes the handle's open File, drops the handle, ends its pending asynchronous requests
// without replies, releases its byte-range locks, then removes its path when it was opened
// delete-on-close through a writable tree and posts the removal. A failure of the sync or the
// close (writes the file system held back and could not keep), unless the path is removed, or of
// the removal answers its statusFor status with ACCESS_DENIED as the fallback; the handle is gone
// all the same. FILE_CLOSED for an unknown handle. The reply carries no attributes, even when the
// client asks for them.
Reply closeFile(Connection& connection, const Request& request);

}  // namespace smb
