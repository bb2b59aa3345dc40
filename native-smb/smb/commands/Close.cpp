#include "native-smb/smb/commands/Close.h"

#include <system_error>

#include "native-smb/interface/ServedFileSystem.h"
#include "native-smb/smb/Connection.h"
#include "native-smb/smb/commands/StatusFor.h"
#include "native-smb/smb/wire/LittleEndian.h"
#include "native-smb/smb/wire/Response.h"
#include "native-smb/smb/wire/WireReader.h"

namespace smb {

Reply closeFile(Connection& connection, const Request& request) {
  const WireReader body(request.body);
  std::unique_ptr<OpenFile> open = connection.takeFile(fileIdAt(body, 8), request.header);
  if (!open) return errorResponse(request.header, NtStatus::kFileClosed);
  // What was written through the handle is on disk before the client hears it closed, unless
  // the close removes it. The handle is out of the table: nothing else writes through it, so
  // the sync holds no share lock and other connections' requests go on meanwhile.
  std::error_code closing;
  if (open->unsynced && open->writable != nullptr && !open->deleteOnClose) {
    try {
      open->writable->sync();
    } catch (const std::system_error& failure) {
      closing = failure.code();
    }
  }
  // Writes the file system held back may fail only now: the client learns of it here.
  const std::error_code ended = connection.endFile(*open);
  if (!closing) closing = ended;
  if (closing && !open->deleteOnClose) {
    return errorResponse(request.header, statusFor(closing, NtStatus::kAccessDenied));
  }
  if (open->deleteOnClose && !open->readOnly && open->share->fsys) {
    kessa::WriterLock changing(open->share->mu);
    try {
      served::ServedFileSystem& filesystem = *open->share->fsys;
      if (open->directory) {
        filesystem.deleteDir(open->path);
      } else {
        filesystem.deleteFile(open->path);
      }
    } catch (const std::system_error& failure) {
      return errorResponse(request.header, statusFor(failure.code(), NtStatus::kAccessDenied));
    }
    open->share->watchers.post(open->path, kActionRemoved);
  }
  kessa::Bytes reply = responseTo(request.header, NtStatus::kSuccess);
  appendLittle<std::uint16_t>(reply, 60);
  reply.resize(reply.size() + 58, 0);
  return reply;
}

}  // namespace smb
