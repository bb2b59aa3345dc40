// How a connection's request loop answers one frame. The command layer's `dispatchChain` is the
// one in use; it is handed in by whoever builds the server, because the commands sit above the
// connection and server state they work on.
#pragma once

#include "platform/Bytes.h"

namespace smb {

class Connection;

using FrameDispatcher = kessa::Bytes (*)(Connection& connection, kessa::ByteView frame);

}  // namespace smb
