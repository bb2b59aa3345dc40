/*
 * Reads the control code, the handle id and the input's place from the fixed body, then hands the
 * request to the function for that code. Input offsets count from the start of the message, header
 * included, so input is sliced from the whole message and not from the body. Each code that takes
 * input checks its range with holds() before reading it. Successful answers built here go out
 * through ioctlResponse, refusals through errorResponse.
 */
#include "native-smb/smb/commands/Ioctl.h"

#include <memory>

#include "native-smb/smb/Connection.h"
#include "native-smb/smb/Server.h"
#include "native-smb/smb/commands/ServerSideCopy.h"
#include "native-smb/smb/wire/LittleEndian.h"
#include "native-smb/smb/wire/ProtocolError.h"
#include "native-smb/smb/wire/Response.h"
#include "native-smb/smb/wire/WireReader.h"
#include "platform/SecureRandom.h"

namespace smb {
namespace {

// Control codes; on the wire, never change.
constexpr std::uint32_t kDfsGetReferrals = 0x00060194;
constexpr std::uint32_t kPipeTransceive = 0x0011C017;
constexpr std::uint32_t kValidateNegotiateInfo = 0x00140204;
constexpr std::uint32_t kRequestResumeKey = 0x00140078;
constexpr std::uint32_t kCopyChunk = 0x001440F2;
constexpr std::uint32_t kCopyChunkWrite = 0x001480F2;

// The fixed reply part is 2 + 2 + 4 bytes, the 16-byte id and six 32-bit fields, 48 in all. A
// field added to ioctlResponse would have to be counted here.
constexpr std::uint32_t kOutputOffset = kHeaderLength + 48;
constexpr std::uint32_t kCapLargeMtu = 0x00000004;
constexpr std::uint16_t kSigningEnabled = 1;

}  // namespace

kessa::Bytes ioctlResponse(const Header& request, NtStatus status, std::uint32_t control,
                           const FileId& id, kessa::ByteView output) {
  kessa::Bytes reply = responseTo(request, status);
  // StructureSize is 48 fixed bytes plus 1 for the variable part, and stays 49 whatever the
  // output's length.
  appendLittle<std::uint16_t>(reply, 49);
  appendLittle<std::uint16_t>(reply, 0);
  appendLittle(reply, control);
  reply.insert(reply.end(), id.begin(), id.end());
  appendLittle<std::uint32_t>(reply, 0);  // InputOffset
  appendLittle<std::uint32_t>(reply, 0);  // InputCount
  appendLittle(reply, kOutputOffset);
  appendLittle(reply, static_cast<std::uint32_t>(output.size()));
  appendLittle<std::uint32_t>(reply, 0);  // Flags
  appendLittle<std::uint32_t>(reply, 0);
  appendBytes(reply, output);
  return reply;
}

namespace {

Reply transceive(Connection& connection, const Request& request, std::uint32_t control,
                 const FileId& id, const WireReader& message, std::uint32_t inputOffset,
                 std::uint32_t inputCount, std::uint32_t maxOutput) {
  OpenFile* open = connection.file(id, request.header);
  if (open == nullptr || !open->pipe) return errorResponse(request.header, NtStatus::kFileClosed);
  if (!message.holds(inputOffset, inputCount)) {
    return errorResponse(request.header, NtStatus::kInvalidParameter);
  }
  const std::shared_ptr<const Session> session = connection.session(request.header.sessionId);
  if (!session) throw ProtocolError("smb: a pipe transaction names no session of the connection");
  const Server& server = connection.server();
  // The lambda captures the session and server by reference, so it must not be called after this
  // function returns.
  const auto answered = open->pipe->transceive(
      message.slice(inputOffset, inputCount), [&] { return server.sharesFor(session->user); },
      maxOutput);
  if (!answered) return errorResponse(request.header, NtStatus::kInvalidParameter);
  // BUFFER_OVERFLOW here still carries output, which is why it goes through ioctlResponse and not
  // errorResponse.
  return ioctlResponse(request.header,
                       answered->more ? NtStatus::kBufferOverflow : NtStatus::kSuccess, control,
                       open->id, answered->output);
}

Reply validateNegotiate(Connection& connection, const Request& request, std::uint32_t control,
                        const WireReader& message, std::uint32_t inputOffset,
                        std::uint32_t inputCount) {
  // The fixed input is capabilities (4 bytes), GUID (16), security mode (2) and dialect count (2),
  // 24 in all, so the reads at 0 and 20 below stay inside it.
  if (inputCount < 24 || !message.holds(inputOffset, inputCount)) {
    return errorResponse(request.header, NtStatus::kInvalidParameter);
  }
  const Connection::Negotiated& negotiated = connection.negotiated();
  if (message.u32(inputOffset) != negotiated.clientCapabilities ||
      message.u16(inputOffset + 20) != negotiated.clientSecurityMode) {
    return errorResponse(request.header, NtStatus::kAccessDenied);
  }
  const std::uint16_t dialect = negotiated.dialect;
  kessa::Bytes output;
  // 0x02FF is the wildcard answer to a multi-protocol negotiation, not a real dialect, but it is
  // numerically above 0x0210 and has to be excluded by name: 0x0202 and 0x02FF give 0, 0x0210 and
  // 0x0300 give large MTU. Clients compare these values with the NEGOTIATE reply, so both must be
  // derived alike.
  appendLittle<std::uint32_t>(output, dialect >= 0x0210 && dialect != 0x02FF ? kCapLargeMtu : 0);
  const Server::Guid& guid = connection.server().guid();
  output.insert(output.end(), guid.begin(), guid.end());
  appendLittle(output, kSigningEnabled);
  appendLittle(output, dialect);
  return ioctlResponse(request.header, NtStatus::kSuccess, control, FileId{}, output);
}

Reply resumeKey(Connection& connection, const Request& request, std::uint32_t control,
                const FileId& id) {
  OpenFile* open = connection.file(id, request.header);
  if (open == nullptr) return errorResponse(request.header, NtStatus::kFileClosed);
  // Drawn once and then kept, because a new key would leave the client holding one that no longer
  // names this handle.
  if (!open->resumeKey) {
    std::array<std::uint8_t, 24> key{};
    kessa::SecureRandom::fill(key);
    open->resumeKey = key;
  }
  kessa::Bytes output(open->resumeKey->begin(), open->resumeKey->end());
  appendLittle<std::uint32_t>(output, 0);  // ContextLength
  // Four bytes of empty Context follow: clients parse a 32-byte reply and refuse a shorter one.
  appendLittle<std::uint32_t>(output, 0);
  return ioctlResponse(request.header, NtStatus::kSuccess, control, open->id, output);
}

}  // namespace

Reply ioctl(Connection& connection, const Request& request) {
  const WireReader body(request.body);
  const WireReader message(request.message);
  const std::uint32_t control = body.u32(4);
  const FileId id = fileIdAt(body, 8);
  const std::uint32_t inputOffset = body.u32(24);
  const std::uint32_t inputCount = body.u32(28);
  switch (control) {
    case kPipeTransceive:
      return transceive(connection, request, control, id, message, inputOffset, inputCount,
                        body.u32(44));
    case kValidateNegotiateInfo:
      return validateNegotiate(connection, request, control, message, inputOffset, inputCount);
    case kRequestResumeKey:
      return resumeKey(connection, request, control, id);
    case kCopyChunk:
    case kCopyChunkWrite:
      // The handle is checked before the input range, so a request wrong in both gets FILE_CLOSED.
      // The copy is given the id, not the pointer found here.
      if (connection.file(id, request.header) == nullptr) {
        return errorResponse(request.header, NtStatus::kFileClosed);
      }
      if (!message.holds(inputOffset, inputCount)) {
        return errorResponse(request.header, NtStatus::kInvalidParameter);
      }
      return ServerSideCopy::copy(connection, request, control, id,
                                  message.slice(inputOffset, inputCount));
    // Named for the reader; it falls through to the same answer as an unknown code.
    case kDfsGetReferrals:
    default:
      return errorResponse(request.header, NtStatus::kNotSupported);
  }
}

}  // namespace smb
