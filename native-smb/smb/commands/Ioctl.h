// IOCTL: the refusal of DFS referrals, the srvsvc pipe transaction, the check of the
// negotiation, resume keys and server-side copy (ServerSideCopy.h). Every other control code is
// answered NOT_SUPPORTED. Runs on the connection's request loop.
#pragma once

#include <cstdint>

#include "native-smb/smb/commands/CommandTable.h"
#include "native-smb/smb/wire/FileId.h"
#include "native-smb/smb/wire/NtStatus.h"
#include "platform/Bytes.h"

namespace smb {

// FSCTL_DFS_GET_REFERRALS: NOT_SUPPORTED (no DFS share). FSCTL_PIPE_TRANSCEIVE on a pipe handle:
// the pipe's answer to the input, at most MaxOutputResponse bytes at once, BUFFER_OVERFLOW while
// more stays for READ, INVALID_PARAMETER for input outside the message or no answer,
// FILE_CLOSED for anything but a pipe handle. FSCTL_VALIDATE_NEGOTIATE_INFO: the server's side of
// the negotiation when the input repeats the client's capabilities and security mode, else
// ACCESS_DENIED (the connection stays). FSCTL_SRV_REQUEST_RESUME_KEY: the handle's resume key,
// drawn at the first request and the same for the handle's life (FILE_CLOSED for an unknown
// handle). Throws ProtocolError for a transaction whose session is unknown (the listing needs
// its user).
Reply ioctl(Connection& connection, const Request& request);

// An IOCTL reply of `status` for `control` on handle `id` with `output`.
kessa::Bytes ioctlResponse(const Header& request, NtStatus status, std::uint32_t control,
                           const FileId& id, kessa::ByteView output);

}  // namespace smb
