#include "native-smb/smb/commands/Write.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "native-smb/interface/ServedFileSystem.h"
#include "native-smb/smb/Connection.h"
#include "native-smb/smb/commands/IpcPipe.h"
#include "native-smb/smb/commands/StatusFor.h"
#include "native-smb/smb/commands/WholeContentLimit.h"
#include "native-smb/smb/wire/LittleEndian.h"
#include "native-smb/smb/wire/ProtocolError.h"
#include "native-smb/smb/wire/Response.h"
#include "native-smb/smb/wire/WireReader.h"

namespace smb {
namespace {

constexpr std::uint16_t kFileMode = 0644;
// The WRITE request's Flags bit asking for this write to be synced before the reply.
constexpr std::uint32_t kWriteFlagWriteThrough = 0x00000001;

// The whole-content road for a handle without a WritableFile.
void patchContent(served::ServedFileSystem& filesystem, const std::string& path,
                  kessa::ByteView payload, std::int64_t offset) {
  if (offset < 0) throw std::system_error(EINVAL, std::generic_category(), "negative offset");
  // Checked before anything is read or allocated; the payload is at most one message.
  if (offset > kWholeContentLimit - static_cast<std::int64_t>(payload.size())) {
    throw std::system_error(EFBIG, std::generic_category(), "write beyond the whole-content limit");
  }
  kessa::Bytes content;
  try {
    content = filesystem.readFile(path);
  } catch (const std::system_error& failure) {
    // A file that is not there yet starts out empty.
    if (failure.code() != std::errc::no_such_file_or_directory) throw;
  }
  const std::size_t end = static_cast<std::size_t>(offset) + payload.size();
  if (content.size() < end) content.resize(end, 0);
  std::copy(payload.begin(), payload.end(), content.begin() + offset);
  filesystem.writeFile(path, content, kFileMode);
}

}  // namespace

kessa::Bytes writeResponse(const Header& request, std::uint32_t count) {
  kessa::Bytes reply = responseTo(request, NtStatus::kSuccess);
  appendLittle<std::uint16_t>(reply, 17);
  appendLittle<std::uint16_t>(reply, 0);
  appendLittle(reply, count);
  appendLittle<std::uint32_t>(reply, 0);  // Remaining
  appendLittle<std::uint16_t>(reply, 0);  // WriteChannelInfoOffset
  appendLittle<std::uint16_t>(reply, 0);  // WriteChannelInfoLength
  return reply;
}

Reply write(Connection& connection, const Request& request) {
  const WireReader body(request.body);
  const std::uint16_t dataOffset = body.u16(2);
  const std::uint32_t length = body.u32(4);
  const auto offset = static_cast<std::int64_t>(body.u64(8));
  const std::uint32_t flags = body.size() >= 48 ? body.u32(44) : 0;
  OpenFile* open = connection.file(fileIdAt(body, 16), request.header);
  if (open == nullptr) return errorResponse(request.header, NtStatus::kFileClosed);
  const WireReader message(request.message);
  if (!message.holds(dataOffset, length)) {
    throw ProtocolError("smb: the write payload is not inside the message");
  }
  const kessa::ByteView payload = message.slice(dataOffset, length);
  if (open->pipe) return writePipe(connection, *open, payload, request.header);
  if (open->readOnly) return errorResponse(request.header, NtStatus::kMediaWriteProtected);
  if (open->directory) return errorResponse(request.header, NtStatus::kInvalidDeviceRequest);

  // The share's lock first, then its lock table; the handle's path is read under the former, as
  // a rename on another connection rewrites it.
  kessa::WriterLock changing(open->share->mu);
  if (open->share->locks.held(open->path, static_cast<std::uint64_t>(offset), length, true,
                              connection.lockOwner(*open))) {
    return errorResponse(request.header, NtStatus::kFileLockConflict);
  }
  try {
    if (open->writable) {
      open->writable->writeAt(payload, offset);
      // A write is synced when the client asks for it (write-through or FLUSH), else at the
      // handle's CLOSE.
      open->unsynced = true;
      if (open->writeThrough || (flags & kWriteFlagWriteThrough) != 0) {
        open->writable->sync();
        open->unsynced = false;
      }
    } else {
      patchContent(*open->share->fsys, open->path, payload, offset);
    }
  } catch (const std::system_error& failure) {
    return errorResponse(request.header, statusFor(failure.code(), NtStatus::kAccessDenied));
  }
  open->share->watchers.post(open->path, kActionModified);
  return writeResponse(request.header, length);
}

}  // namespace smb
