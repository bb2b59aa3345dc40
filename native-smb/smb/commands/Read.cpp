/*
 * Builds one reply from one of three sources: the pipe, the open File, or the whole content loaded
 * by path. For files, the offset and the byte-range locks are checked before any data is read.
 * Check and read happen under one hold of the share's lock, so a holder of the exclusive lock
 * cannot change the file between them.
 */
#include "native-smb/smb/commands/Read.h"

#include <algorithm>
#include <system_error>

#include "native-smb/interface/ServedFileSystem.h"
#include "native-smb/smb/Connection.h"
#include "native-smb/smb/commands/IpcPipe.h"
#include "native-smb/smb/commands/StatusFor.h"
#include "native-smb/smb/wire/LittleEndian.h"
#include "native-smb/smb/wire/Response.h"
#include "native-smb/smb/wire/WireReader.h"

namespace smb {
namespace {

// The data follows the header and the 16-byte fixed part of the body.
constexpr std::uint8_t kDataOffset = kHeaderLength + 16;

// A success header and the fixed body for `length` bytes of data, the data not yet appended.
kessa::Bytes readReplyFor(const Header& request, std::uint32_t length) {
  kessa::Bytes reply = responseTo(request, NtStatus::kSuccess);
  appendLittle<std::uint16_t>(reply, 17);
  reply.push_back(kDataOffset);
  reply.push_back(0);
  // May be provisional: read() passes the size it hopes for and overwrites this field once it
  // knows the real one.
  appendLittle(reply, length);
  appendLittle<std::uint32_t>(reply, 0);  // DataRemaining
  appendLittle<std::uint32_t>(reply, 0);
  return reply;
}

}  // namespace

kessa::Bytes readResponse(const Header& request, kessa::ByteView data) {
  kessa::Bytes reply = readReplyFor(request, static_cast<std::uint32_t>(data.size()));
  appendBytes(reply, data);
  return reply;
}

Reply read(Connection& connection, const Request& request) {
  const WireReader body(request.body);
  const std::uint32_t length = body.u32(4);
  const std::uint64_t offset = body.u64(8);
  OpenFile* open = connection.file(fileIdAt(body, 16), request.header);
  if (open == nullptr) return errorResponse(request.header, NtStatus::kFileClosed);
  if (open->pipe) return readPipe(*open, length, request.header);
  if (open->directory) return errorResponse(request.header, NtStatus::kInvalidDeviceRequest);

  kessa::ReaderLock reading(open->share->mu);
  // The file interface takes signed offsets, in which 2^63 and above would turn negative.
  if (static_cast<std::int64_t>(offset) < 0) {
    return errorResponse(request.header, NtStatus::kInvalidParameter);
  }
  // Clamped before the lock check, so only bytes that can be returned are tested: a 4 MiB request
  // at offset 0 is checked against the first 1 MiB.
  const std::uint32_t wanted = std::min(length, kMaxReadLength);
  if (open->share->locks.held(open->path, offset, wanted, false, connection.lockOwner(*open))) {
    return errorResponse(request.header, NtStatus::kFileLockConflict);
  }
  try {
    if (open->file) {
      // Read straight into the reply, then cut it to what arrived.
      kessa::Bytes reply = readReplyFor(request.header, wanted);
      const std::size_t start = reply.size();
      reply.resize(start + wanted);
      const std::size_t got =
          open->file->readAt({reply.data() + start, wanted}, static_cast<std::int64_t>(offset));
      if (got == 0) return errorResponse(request.header, NtStatus::kEndOfFile);
      reply.resize(start + got);
      // The length follows the body's size field (2 bytes), data offset (1) and a reserved byte
      // (1). If 300 of 1048576 wanted bytes arrived, it becomes 300.
      storeLittle(reply, kHeaderLength + 4, static_cast<std::uint32_t>(got));
      return reply;
    }
    const kessa::Bytes content = open->share->fsys->readFile(open->path);
    // This test also keeps the subtraction below from wrapping. With 1000 bytes of content, offset
    // 900 and 4096 wanted, count is 100.
    if (offset >= content.size() || wanted == 0) {
      return errorResponse(request.header, NtStatus::kEndOfFile);
    }
    const std::size_t count = std::min<std::size_t>(wanted, content.size() - offset);
    return readResponse(request.header, kessa::ByteView(content).subspan(offset, count));
  } catch (const std::system_error& failure) {
    return errorResponse(request.header, statusFor(failure.code(), NtStatus::kUnexpectedIoError));
  }
}

}  // namespace smb
