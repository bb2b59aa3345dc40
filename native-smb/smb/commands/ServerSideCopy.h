// FSCTL_SRV_COPYCHUNK and FSCTL_SRV_COPYCHUNK_WRITE: byte ranges copied between two open files on
// the server, the data never crossing the network. The source is named by its resume key. Runs
// on the connection's request loop; holds the destination share's lock exclusively for the
// whole copy, and checks the byte-range locks chunk by chunk.
#pragma once

#include <cstdint>

#include "native-smb/smb/commands/CommandTable.h"
#include "native-smb/smb/wire/FileId.h"
#include "platform/Bytes.h"

namespace smb {

class ServerSideCopy {
 public:
  // Limits of one request; announced in the reply to a request over them.
  static constexpr std::uint32_t kMaxChunks = 256;
  static constexpr std::uint32_t kMaxChunkSize = 1'048'576;
  static constexpr std::uint32_t kMaxTotal = 16'777'216;

  // Copies the chunks of `input` in order into the handle `destination`, growing it as needed,
  // syncs it and posts it to the share's watchers as modified. Answers FILE_CLOSED for an
  // unknown destination; INVALID_PARAMETER for a short input, and, with the limits in the output,
  // for too many, too long or negative chunks; OBJECT_NAME_NOT_FOUND when no handle of the
  // request's session has the key; MEDIA_WRITE_PROTECTED on a read-only tree;
  // INVALID_DEVICE_REQUEST for a folder or pipe; NOT_SUPPORTED without an open File (source) or
  // WritableFile (destination). A lock conflict (FILE_LOCK_CONFLICT) or a failing file stops the
  // copy; the reply then counts the chunks and bytes copied so far, which stay copied. A
  // source shorter than a chunk copies what there is.
  static Reply copy(Connection& connection, const Request& request, std::uint32_t control,
                    const FileId& destination, kessa::ByteView input);
};

}  // namespace smb
