// SET_INFO: the changes a client makes through an open handle: the last-write time and
// attributes (class 4), a rename (10), delete on close (13), and the file's size (19 allocation
// and 20 end of file, both set the size). Runs on the connection's request loop and holds the
// share's lock exclusively while it changes anything.
#pragma once

#include "native-smb/smb/commands/CommandTable.h"

namespace smb {

// Answers FILE_CLOSED for an unknown handle, MEDIA_WRITE_PROTECTED on a read-only tree,
// NOT_SUPPORTED for anything but file information (and for a pipe), INVALID_INFO_CLASS for
// another class, INVALID_PARAMETER for a buffer too short for its class or malformed rename
// fields. A rename moves the path of every handle on the share that names the old path or lies
// below it (see ShareHandles), and their byte-range locks with them. Applied times and
// attributes and a new size are posted to the share's watchers as modified, a rename as the old
// path removed, then the new one added. A buffer outside the message ends the connection.
Reply setInfo(Connection& connection, const Request& request);

}  // namespace smb
