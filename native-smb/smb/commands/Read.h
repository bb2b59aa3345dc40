// READ: bytes of an open file (or the srvsvc pipe's next reply). Runs on the connection's
// request loop; holds the share's lock shared while it reads.
#pragma once

#include <cstdint>

#include "native-smb/smb/commands/CommandTable.h"

namespace smb {

// The most bytes one READ returns, whatever it asks for (the announced MaxReadSize).
inline constexpr std::uint32_t kMaxReadLength = 0x100000;

// Reads at most kMaxReadLength bytes at the request's offset through the handle's open File, or
// from the file's whole content when it has none. No bytes (a length of 0, an offset at or past
// the end) answer END_OF_FILE; a failure of the file system answers its statusFor status with
// UNEXPECTED_IO_ERROR as the fallback, never END_OF_FILE, so a copy cut off by a failure never
// looks complete. FILE_CLOSED for an unknown handle, INVALID_DEVICE_REQUEST for a folder,
// INVALID_PARAMETER for an offset at or above 2^63.
Reply read(Connection& connection, const Request& request);

// A successful READ reply carrying `data`.
kessa::Bytes readResponse(const Header& request, kessa::ByteView data);

}  // namespace smb
