/*
 * Applies one change to an open file or its name. setInfo finds the handle, refuses read-only
 * trees and payloads outside the message, takes the share's writer lock and hands the payload to a
 * helper, or just marks the handle for delete on close. The helpers turn file-system failures into
 * statuses through statusFor and post to the share's watchers only after the file-system call has
 * succeeded. Renames and resizes try an optional interface of the file system first and fall back
 * to its basic calls.
 */
#include "native-smb/smb/commands/SetInfo.h"

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "native-smb/interface/BasicInfoSetter.h"
#include "native-smb/interface/NameLimits.h"
#include "native-smb/interface/OptionRenamer.h"
#include "native-smb/interface/ServedFileSystem.h"
#include "native-smb/interface/Truncater.h"
#include "native-smb/smb/Connection.h"
#include "native-smb/smb/SmbPath.h"
#include "native-smb/smb/commands/StatusFor.h"
#include "native-smb/smb/commands/WholeContentLimit.h"
#include "native-smb/smb/wire/FileTime.h"
#include "native-smb/smb/wire/LittleEndian.h"
#include "native-smb/smb/wire/ProtocolError.h"
#include "native-smb/smb/wire/Response.h"
#include "native-smb/smb/wire/Utf16.h"
#include "native-smb/smb/wire/WireReader.h"

namespace smb {
namespace {

constexpr std::uint8_t kFileInfo = 1;

constexpr std::uint8_t kBasic = 4;
constexpr std::uint8_t kRename = 10;
constexpr std::uint8_t kDisposition = 13;
constexpr std::uint8_t kAllocation = 19;
constexpr std::uint8_t kEndOfFile = 20;

// LastWriteTime values that ask to leave the time alone, and the last moment of year 9999.
constexpr std::uint64_t kKeepTime = 0xFFFFFFFFFFFFFFFF;
constexpr std::uint64_t kKeepTimeToo = 0xFFFFFFFFFFFFFFFE;
constexpr std::uint64_t kLatestTime = 0x24C85A5ED1C03FFF;

constexpr std::uint16_t kFileMode = 0644;

[[noreturn]] void failWith(int number, const char* what) {
  throw std::system_error(number, std::generic_category(), what);
}

Reply success(const Header& request) {
  kessa::Bytes reply = responseTo(request, NtStatus::kSuccess);
  appendLittle<std::uint16_t>(reply, 2);
  appendLittle<std::uint16_t>(reply, 0);
  return reply;
}

NtStatus setBasic(OpenFile& handle, const WireReader& buffer) {
  if (buffer.size() < 40) return NtStatus::kInvalidParameter;
  const std::uint64_t lastWrite = buffer.u64(16);
  const std::uint32_t attributes = buffer.u32(32);
  // Both keep values lie above kLatestTime, so they are tested first; after the range check they
  // would come back as INVALID_PARAMETER.
  if (lastWrite == kKeepTime || lastWrite == kKeepTimeToo) return NtStatus::kNotSupported;
  if (lastWrite > kLatestTime) return NtStatus::kInvalidParameter;
  std::optional<served::FileTimePoint> time;
  if (lastWrite != 0) time = timeOfFiletime(lastWrite);
  // A zero time and zero attributes both mean no change, so such a request succeeds even on a file
  // system without a BasicInfoSetter.
  if (!time && attributes == 0) return NtStatus::kSuccess;
  auto* setter = dynamic_cast<served::BasicInfoSetter*>(handle.share->fsys.get());
  if (setter == nullptr) return NtStatus::kNotSupported;
  try {
    setter->setBasicInfo(handle.path, time, attributes);
  } catch (const std::system_error& failure) {
    return statusFor(failure.code(), NtStatus::kNotSupported);
  }
  handle.share->watchers.post(handle.path, kActionModified);
  return NtStatus::kSuccess;
}

// Renames `from` to `to`, refusing an existing target unless `replace`.
void renamePath(served::ServedFileSystem& filesystem, const std::string& from,
                const std::string& to, bool replace) {
  if (auto* renamer = dynamic_cast<served::OptionRenamer*>(&filesystem)) {
    renamer->renameWithOptions(from, to, replace);
    return;
  }
  // Without an OptionRenamer the check and the rename are two separate calls; setInfo's writer
  // lock on the share covers both.
  if (!replace) {
    // Only ENOENT proves the name free. Another stat failure is rethrown, so a target that cannot
    // be examined is not mistaken for a missing one.
    bool exists = true;
    try {
      filesystem.stat(to);
    } catch (const std::system_error& failure) {
      if (failure.code() != std::errc::no_such_file_or_directory) throw;
      exists = false;
    }
    if (exists) failWith(EEXIST, "the rename target exists");
  }
  filesystem.rename(from, to);
}

NtStatus setName(OpenFile& handle, const WireReader& buffer) {
  if (buffer.size() < 20) return NtStatus::kInvalidParameter;
  const std::uint8_t replace = buffer.u8(0);
  const std::uint64_t rootDirectory = buffer.u64(8);
  const std::uint32_t nameLength = buffer.u32(16);
  // The name is UTF-16, so its byte length must be even, and it starts at byte 20: a.txt takes 10
  // bytes and needs a buffer of at least 30.
  if (nameLength == 0 || nameLength % 2 != 0 || !buffer.holds(20, nameLength) || replace > 1 ||
      rootDirectory != 0) {
    return NtStatus::kInvalidParameter;
  }
  const std::optional<std::string> target =
      SmbPath::toFilesystem(fromUtf16le(buffer.slice(20, nameLength)));
  if (!target) return NtStatus::kObjectNameNotFound;
  if (!served::NameLimits::fit(*target)) return NtStatus::kObjectNameInvalid;
  // A copy, because handles.move rewrites handle.path while the old path is still needed for the
  // locks and the watchers.
  const std::string from = handle.path;
  try {
    renamePath(*handle.share->fsys, from, *target, replace == 1);
  } catch (const std::system_error& failure) {
    return statusFor(failure.code(), NtStatus::kAccessDenied);
  }
  handle.share->handles.move(from, *target);
  handle.share->locks.move(from, *target);
  handle.share->watchers.post(from, kActionRemoved);
  handle.share->watchers.post(*target, kActionAdded);
  return NtStatus::kSuccess;
}

// Sets the size of the handle's file: through its open file, else by path, else by rewriting
// the whole content.
void truncate(OpenFile& handle, std::int64_t size) {
  if (handle.writable != nullptr) {
    handle.writable->truncate(size);
    return;
  }
  served::ServedFileSystem& filesystem = *handle.share->fsys;
  if (auto* truncater = dynamic_cast<served::Truncater*>(&filesystem)) {
    truncater->truncate(handle.path, size);
    return;
  }
  // These limits belong to the in-memory road; the two roads above pass the size on as it is.
  if (size < 0) failWith(EINVAL, "negative size");
  // Tested before the file is read, so an oversized request costs no memory. Exactly 1 GiB is
  // still accepted; one byte more fails with EFBIG, which becomes DISK_FULL.
  if (size > kWholeContentLimit) failWith(EFBIG, "size beyond the whole-content limit");
  kessa::Bytes content = filesystem.readFile(handle.path);
  // Growing pads with zero bytes and shrinking drops the tail: a 3-byte file set to 5 gains two
  // zeros.
  content.resize(static_cast<std::size_t>(size), 0);
  filesystem.writeFile(handle.path, content, kFileMode);
}

NtStatus setSize(OpenFile& handle, const WireReader& buffer) {
  if (buffer.size() < 8) return NtStatus::kInvalidParameter;
  try {
    // A size of 2^63 or more turns negative here, which the whole-content road rejects with
    // EINVAL.
    truncate(handle, static_cast<std::int64_t>(buffer.u64(0)));
  } catch (const std::system_error& failure) {
    return statusFor(failure.code(), NtStatus::kNotSupported);
  }
  handle.share->watchers.post(handle.path, kActionModified);
  return NtStatus::kSuccess;
}

}  // namespace

Reply setInfo(Connection& connection, const Request& request) {
  const WireReader body(request.body);
  const std::uint8_t infoType = body.u8(2);
  const std::uint8_t infoClass = body.u8(3);
  const std::uint32_t bufferLength = body.u32(4);
  const std::uint16_t bufferOffset = body.u16(8);
  OpenFile* handle = connection.file(fileIdAt(body, 16), request.header);
  if (handle == nullptr) return errorResponse(request.header, NtStatus::kFileClosed);
  if (handle->readOnly) return errorResponse(request.header, NtStatus::kMediaWriteProtected);
  const WireReader message(request.message);
  if (!message.holds(bufferOffset, bufferLength)) {
    throw ProtocolError("smb: the payload is not inside the message");
  }
  const WireReader buffer(message.slice(bufferOffset, bufferLength));
  // A pipe has no file system to rename, delete or resize in.
  if (infoType != kFileInfo || handle->pipe) {
    return errorResponse(request.header, NtStatus::kNotSupported);
  }

  // Held to the end of the call, since a rename through another connection can rewrite the
  // handle's path.
  kessa::WriterLock changing(handle->share->mu);
  NtStatus status = NtStatus::kInvalidInfoClass;
  switch (infoClass) {
    case kBasic:
      status = setBasic(*handle, buffer);
      break;
    case kRename:
      status = setName(*handle, buffer);
      break;
    case kDisposition:
      if (buffer.size() == 0) {
        status = NtStatus::kInvalidParameter;
      } else {
        // Only the mark on the handle changes here, and a later request with a zero byte clears it
        // again.
        handle->deleteOnClose = buffer.u8(0) != 0;
        status = NtStatus::kSuccess;
      }
      break;
    // Both classes begin with a 64-bit size and share one path, so setting the allocation also
    // cuts or extends the file.
    case kAllocation:
    case kEndOfFile:
      status = setSize(*handle, buffer);
      break;
    default:
      break;
  }
  if (status != NtStatus::kSuccess) return errorResponse(request.header, status);
  return success(request.header);
}

}  // namespace smb
