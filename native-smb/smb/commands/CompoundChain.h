// The processing of one frame as a compound chain: each request in turn, related requests
// given the first request's TreeId and SessionId, related requests after a failure answered
// with that failure unrun, signatures verified before dispatch, and every reply appended,
// chained with NextCommand, padded to 8 bytes and signed over its padding. Runs on the
// connection's request loop.
#pragma once

#include <optional>

#include "platform/Bytes.h"

namespace smb {

class Connection;

// The reply bytes for `frame` (one message or a chain), empty when no request produced a
// reply. A request with a bad signature is answered STATUS_ACCESS_DENIED and ends the frame:
// the requests after it get no reply. Throws ProtocolError for a malformed frame or request.
kessa::Bytes dispatchChain(Connection& connection, kessa::ByteView frame);

}  // namespace smb
