/*
 * Answers in two steps: a stat of the handle is obtained first, then the info type and class
 * choose the encoder that turns handle, share and stat into bytes. Pipes use a ready-made stat and
 * bypass the share's lock. For other handles the lock is held until the reply is built, because a
 * stream listing goes back to the file system after the stat.
 */
#include "native-smb/smb/commands/QueryInfo.h"

#include <optional>
#include <system_error>

#include "native-smb/interface/FileStatter.h"
#include "native-smb/interface/ServedFileSystem.h"
#include "native-smb/interface/StreamFileSystem.h"
#include "native-smb/smb/Connection.h"
#include "native-smb/smb/commands/FileReport.h"
#include "native-smb/smb/commands/InfoClasses.h"
#include "native-smb/smb/commands/StatusFor.h"
#include "native-smb/smb/wire/LittleEndian.h"
#include "native-smb/smb/wire/Response.h"
#include "native-smb/smb/wire/WireReader.h"

namespace smb {
namespace {

constexpr std::uint8_t kFileInfo = 1;
constexpr std::uint8_t kFileSystemInfo = 2;
constexpr std::uint8_t kSecurityInfo = 3;
constexpr std::uint8_t kAlternateName = 21;
constexpr std::uint8_t kStreamInformation = 22;

// The output follows the header and the 8-byte fixed part of the body.
constexpr std::uint16_t kOutputOffset = kHeaderLength + 8;

// A handle without an open File gives a null cast as well, so it takes the path lookup too. Either
// way may throw std::system_error, which queryInfo turns into a status.
served::Stat statOf(const OpenFile& handle) {
  if (auto* statter = dynamic_cast<served::FileStatter*>(handle.file.get())) return statter->stat();
  return handle.share->fsys->stat(handle.path);
}

Reply answer(const Request& request, const OpenFile& handle, std::uint8_t infoType,
             std::uint8_t infoClass, const served::Stat& stat) {
  std::optional<kessa::Bytes> output;
  // Null when the share has no file system or one without named streams; a stream query then goes
  // to InfoClasses::file like any other file class.
  auto* streams = handle.share->fsys
                      ? dynamic_cast<served::StreamFileSystem*>(handle.share->fsys.get())
                      : nullptr;
  if (infoType == kFileInfo && infoClass == kStreamInformation && streams != nullptr) {
    std::vector<served::StreamInfo> list;
    // The file's own content is listed first, as the stream with an empty name. A folder has no
    // such stream, so its list may be empty.
    if (!stat.isDirectory()) {
      list.push_back({"", static_cast<std::int64_t>(FileReport::sizeOf(stat))});
    }
    try {
      for (served::StreamInfo& named : streams->listStreams(handle.path))
        list.push_back(std::move(named));
    } catch (const std::system_error& failure) {
      return errorResponse(request.header, statusFor(failure.code(), NtStatus::kAccessDenied));
    }
    output = InfoClasses::streams(list);
  } else if (infoType == kFileInfo) {
    output = InfoClasses::file(infoClass, handle, stat);
  } else if (infoType == kFileSystemInfo) {
    output = InfoClasses::volume(infoClass, *handle.share, handle.readOnly);
  } else if (infoType == kSecurityInfo) {
    return errorResponse(request.header, NtStatus::kNotSupported);
  }
  // There are no short names. Saying so, rather than that the class is unknown, lets clients
  // that ask for one before the streams (smbclient's allinfo) go on.
  if (infoType == kFileInfo && infoClass == kAlternateName) {
    return errorResponse(request.header, NtStatus::kNotSupported);
  }
  // Still unset for an info type outside the three known ones, or when the encoder returned
  // nothing for the class.
  if (!output) return errorResponse(request.header, NtStatus::kInvalidInfoClass);
  kessa::Bytes reply = responseTo(request.header, NtStatus::kSuccess);
  appendLittle<std::uint16_t>(reply, 9);
  appendLittle(reply, kOutputOffset);
  appendLittle(reply, static_cast<std::uint32_t>(output->size()));
  appendBytes(reply, *output);
  return reply;
}

}  // namespace

Reply queryInfo(Connection& connection, const Request& request) {
  const WireReader body(request.body);
  const std::uint8_t infoType = body.u8(2);
  const std::uint8_t infoClass = body.u8(3);
  const OpenFile* handle = connection.file(fileIdAt(body, 24), request.header);
  if (handle == nullptr) return errorResponse(request.header, NtStatus::kFileClosed);
  // answer() allows for a share without a file system but statOf does not, so a pipe has to leave
  // before the stat.
  if (handle->pipe) return answer(request, *handle, infoType, infoClass, InfoClasses::pipeStat());
  kessa::ReaderLock reading(handle->share->mu);
  served::Stat stat;
  try {
    stat = statOf(*handle);
  } catch (const std::system_error& failure) {
    return errorResponse(request.header, statusFor(failure.code(), NtStatus::kObjectNameNotFound));
  }
  return answer(request, *handle, infoType, infoClass, stat);
}

}  // namespace smb
