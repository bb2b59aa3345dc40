// The handle side of the srvsvc pipe on IPC$: CREATE opens it, WRITE hands it one PDU, READ
// takes its queued replies. Runs on the connection's request loop.
#pragma once

#include <cstdint>
#include <string>

#include "native-smb/smb/OpenFile.h"
#include "native-smb/smb/TreeConnection.h"
#include "native-smb/smb/commands/CommandTable.h"

namespace smb {

// CREATE of `name` on an IPC$ tree: "srvsvc" (one leading backslash and letter case aside)
// opens a pipe handle, reported as a normal empty file opened now; any other name gets
// OBJECT_NAME_NOT_FOUND.
Reply openPipe(Connection& connection, const Request& request, const TreeConnection& tree,
               std::string name);

// WRITE of `payload` to a pipe handle: the pipe answers it for the user of the request's
// session, and the reply counts every byte as written, usable or not. Throws ProtocolError when
// the request's session is unknown (the listing needs its user).
Reply writePipe(Connection& connection, OpenFile& pipe, kessa::ByteView payload,
                const Header& request);

// READ of at most `length` bytes from a pipe handle: the next queued reply or the first
// `length` bytes of it; END_OF_FILE when nothing is queued.
Reply readPipe(OpenFile& pipe, std::uint32_t length, const Header& request);

}  // namespace smb
