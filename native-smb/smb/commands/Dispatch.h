// The dispatch of one request of a chain to its command's handler, after the checks every
// command shares: the header, the credit charge, the command table's
// fixed size and session requirement. Runs on the connection's request loop.
#pragma once

#include "native-smb/smb/commands/CommandTable.h"

namespace smb {

// The reply to the one request `message` (header and body), or nothing. Throws ProtocolError
// when the request is malformed, which ends the connection.
Reply dispatch(Connection& connection, kessa::ByteView message);

}  // namespace smb
