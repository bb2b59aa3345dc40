/*
 * Builds reply messages from a request's header: responseTo lays down the 64 header bytes, and the
 * other builders append a body to it. The signature stays zero and the flags hold only the server
 * bit, so chaining and signing are later steps on the finished bytes.
 */
#include "native-smb/smb/wire/Response.h"

#include <algorithm>

#include "native-smb/smb/wire/LittleEndian.h"

namespace smb {

kessa::Bytes responseTo(const Header& request, NtStatus status) {
  kessa::Bytes reply{0xFE, 'S', 'M', 'B'};
  // Room for the short bodies added here, 9 bytes for an error and 4 for a plain success, without
  // another allocation.
  reply.reserve(kHeaderLength + 16);
  appendLittle<std::uint16_t>(reply, kHeaderLength);
  appendLittle<std::uint16_t>(reply, 1);  // CreditCharge
  appendLittle(reply, static_cast<std::uint32_t>(status));
  appendLittle(reply, request.command);
  // A request for 0 credits is still granted 1, so that the client can go on sending; large
  // requests are cut to kMaxCreditGrant.
  appendLittle(reply, std::clamp<std::uint16_t>(request.credits, 1, kMaxCreditGrant));
  appendLittle(reply, kFlagServerToRedir);
  appendLittle<std::uint32_t>(reply, 0);  // NextCommand, set when chained
  appendLittle(reply, request.messageId);
  appendLittle<std::uint32_t>(reply, 0);  // Reserved
  appendLittle(reply, request.treeId);
  appendLittle(reply, request.sessionId);
  // The appends above end at byte 48, so this adds the 16 zero bytes of the signature. Since
  // position alone places each field, their order must not change.
  reply.resize(kHeaderLength, 0);  // Signature
  return reply;
}

void appendErrorBody(kessa::Bytes& reply) {
  appendLittle<std::uint16_t>(reply, 9);
  reply.resize(reply.size() + 7, 0);  // ErrorContextCount, Reserved, ByteCount, one byte
}

kessa::Bytes errorResponse(const Header& request, NtStatus status) {
  kessa::Bytes reply = responseTo(request, status);
  appendErrorBody(reply);
  return reply;
}

kessa::Bytes simpleResponse(const Header& request) {
  kessa::Bytes reply = responseTo(request, NtStatus::kSuccess);
  appendLittle<std::uint16_t>(reply, 4);
  appendLittle<std::uint16_t>(reply, 0);
  return reply;
}

NtStatus statusOf(kessa::ByteView reply) {
  // A reply too short to hold a status counts as success instead of being read past its end.
  if (reply.size() < kHeaderLength) return NtStatus::kSuccess;
  return static_cast<NtStatus>(loadLittle<std::uint32_t>(reply, kStatusOffset));
}

}  // namespace smb
