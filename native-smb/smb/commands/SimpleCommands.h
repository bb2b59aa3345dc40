// The commands the connection layer answers itself: ECHO, LOGOFF, TREE_DISCONNECT and CANCEL.
#pragma once

#include "native-smb/smb/commands/CommandTable.h"

namespace smb {

// Success with the 4-byte body.
Reply echo(Connection& connection, const Request& request);
// Removes the request's session (its trees and open files stay); success with the 4-byte body.
Reply logoff(Connection& connection, const Request& request);
// Removes the request's tree (its open files stay); success with the 4-byte body.
Reply treeDisconnect(Connection& connection, const Request& request);
// Cancels the pending request the header names, which is answered STATUS_CANCELLED; CANCEL
// itself never gets a reply. Throws std::system_error when that answer cannot be written.
Reply cancel(Connection& connection, const Request& request);

}  // namespace smb
