// TREE_CONNECT: binds a signed-in session to the drive's disk share or to IPC$, under the
// share's access rules. Runs on the connection's request loop.
#pragma once

#include "native-smb/smb/commands/CommandTable.h"

namespace smb {

// A new tree (ids count from 1 per connection) for the share named after the path's last
// backslash: IPC$ (any letter case) as a pipe share of its own, read-only, full access; else the
// server's share of that name (any letter case) when the session's user may connect, read-only
// with read access alone when the user may not write. Answers USER_SESSION_DELETED for an
// unknown session, BAD_NETWORK_NAME for an unknown share and ACCESS_DENIED for a refused user.
// Throws ProtocolError when the path is not inside the message.
Reply treeConnect(Connection& connection, const Request& request);

}  // namespace smb
