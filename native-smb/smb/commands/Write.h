// WRITE: bytes into an open file (or one PDU into the srvsvc pipe). Runs on the connection's
// request loop; holds the share's lock exclusively while it writes.
#pragma once

#include <cstdint>

#include "native-smb/smb/commands/CommandTable.h"

namespace smb {

// Writes the payload at the request's offset through the handle's WritableFile, and syncs it
// before the reply when the WRITE asks for write-through or the handle was opened with
// FILE_WRITE_THROUGH (otherwise a FLUSH makes it durable); without a WritableFile, reads
// the whole content, patches it and writes it back. FILE_CLOSED for an unknown handle,
// MEDIA_WRITE_PROTECTED on a read-only tree, INVALID_DEVICE_REQUEST for a folder, and the file
// system's failures through statusFor with ACCESS_DENIED as the fallback (also for an offset at or
// above 2^63), FILE_LOCK_CONFLICT when another handle holds any byte-range lock overlapping the
// range. A write that succeeded is posted to the share's watchers as a modification. Throws
// ProtocolError when the payload is not inside the message.
Reply write(Connection& connection, const Request& request);

// A successful WRITE reply counting `count` bytes.
kessa::Bytes writeResponse(const Header& request, std::uint32_t count);

}  // namespace smb
