// CREATE: opens, creates or empties a file or folder of a disk share (or opens the srvsvc pipe
// on IPC$) and makes its handle. Runs on the connection's request loop; holds the share's lock
// exclusively from the name's lookup until the handle is made.
#pragma once

#include <cstdint>
#include <optional>

#include "native-smb/interface/Stat.h"
#include "native-smb/smb/commands/CommandTable.h"
#include "native-smb/smb/wire/FileId.h"

namespace smb {

// The request's name is resolved to a file-system path (backslashes, "." and ".." cleaned, the
// stored letter case found, with what is there when that lookup told it) and handled by its
// CreateDisposition (see CreateDisposition.h). A file is opened through the file system's Opener
// when it offers one, and made or emptied and opened in one call where it is a FileCreator; a
// failing open fails the CREATE, since an unopened handle would read as empty. Answers
// NETWORK_NAME_DELETED for an unknown tree, MEDIA_WRITE_PROTECTED for any disposition but FILE_OPEN
// on a read-only tree, OBJECT_NAME_NOT_FOUND for a name holding ":", FILE_IS_A_DIRECTORY and
// NOT_A_DIRECTORY for a kind the options refuse, and the file system's failures through statusFor.
// Throws ProtocolError when the name is not inside the message. A file or folder it made is posted
// to the share's watchers as added.
Reply create(Connection& connection, const Request& request);

// The fields of a successful CREATE reply.
struct CreateResult {
  std::uint32_t action = 0;
  std::optional<served::Stat> stat;  // its time is reported; none reports now
  std::uint64_t allocation = 0;
  std::uint64_t endOfFile = 0;
  std::uint32_t attributes = 0;
  FileId id{};
};

// The 89-byte CREATE reply body after a success header, without create contexts.
kessa::Bytes createResponse(const Header& request, const CreateResult& result);

}  // namespace smb
