// QUERY_INFO: file and volume information of an open handle. Runs on the connection's request
// loop; holds the share's lock shared while it asks the file system.
#pragma once

#include "native-smb/smb/commands/CommandTable.h"

namespace smb {

// The output of the requested class (see InfoClasses), never cut to the client's buffer. The
// stat comes from the open File when it offers one, else from the handle's path; a pipe reports
// InfoClasses::pipeStat(). FILE_CLOSED for an unknown handle, NOT_SUPPORTED for security
// information, INVALID_INFO_CLASS for any other type or class, and a failing stat through
// statusFor with OBJECT_NAME_NOT_FOUND as the fallback.
Reply queryInfo(Connection& connection, const Request& request);

}  // namespace smb
