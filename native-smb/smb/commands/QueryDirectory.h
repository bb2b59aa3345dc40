// QUERY_DIRECTORY: a folder handle's listing in batches that fit the client's output buffer.
// The first query of a handle, and one with SMB2_RESTART_SCANS or SMB2_REOPEN, takes a new
// snapshot of the folder (".", "..", then the children ordered by their upper-cased names),
// keeps the entries the query's pattern matches (see Wildcard) and stores it on the handle;
// later queries continue it whatever pattern they carry. Runs on the connection's request loop
// and holds the share's lock shared.
#pragma once

#include "native-smb/smb/commands/CommandTable.h"

namespace smb {

// Answers FILE_CLOSED for an unknown handle, NOT_A_DIRECTORY for one that is no folder, a
// failing folder stat or listing through statusFor (fallback OBJECT_NAME_NOT_FOUND),
// NO_MORE_FILES once every entry went out, INVALID_INFO_CLASS for a class other than the six of
// DirectoryClasses while entries remain, and INVALID_PARAMETER when not even the next entry fits
// (it then stays next).
Reply queryDirectory(Connection& connection, const Request& request);

}  // namespace smb
