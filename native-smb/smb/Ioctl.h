// IOCTL: the controls a client needs before it uses a share or lists shares: the refusal of DFS
// referrals, the srvsvc pipe transaction, and the check of the negotiation. Every other control
// code is answered NOT_SUPPORTED. Runs on the connection's request loop.
#pragma once

#include "native-smb/smb/CommandTable.h"

namespace smb {

// FSCTL_DFS_GET_REFERRALS: NOT_SUPPORTED (no DFS share). FSCTL_PIPE_TRANSCEIVE on a pipe handle:
// the pipe's answer to the input, at most MaxOutputResponse bytes at once, BUFFER_OVERFLOW while
// more stays for READ, INVALID_PARAMETER for input outside the message or no answer,
// FILE_CLOSED for anything but a pipe handle. FSCTL_VALIDATE_NEGOTIATE_INFO: the server's side of
// the negotiation when the input repeats the client's capabilities and security mode, else
// ACCESS_DENIED (the connection stays). Throws ProtocolError for a transaction whose session is
// unknown (the listing needs its user).
Reply ioctl(Connection& connection, const Request& request);

}  // namespace smb
