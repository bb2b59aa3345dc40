// Reply headers and the bodies the connection layer itself answers with. Stateless.
#pragma once

#include <cstdint>

#include "native-smb/smb/wire/Header.h"
#include "native-smb/smb/wire/NtStatus.h"
#include "platform/Bytes.h"

namespace smb {

// The most credits one reply grants; a CreditRequest of 0 is granted 1.
inline constexpr std::uint16_t kMaxCreditGrant = 512;

// The 64-byte reply header for `request`: its command, MessageId, TreeId and SessionId,
// `status`, the server-to-client flag, CreditCharge 1 and the request's CreditRequest clamped to
// 1..512. Handlers append their body to it.
kessa::Bytes responseTo(const Header& request, NtStatus status);

// A reply of `status` with the 9-byte error body (StructureSize 9, all else zero): the answer of
// every failed request.
kessa::Bytes errorResponse(const Header& request, NtStatus status);

// A success reply with the 4-byte body (StructureSize 4, Reserved 0) of ECHO, LOGOFF and
// TREE_DISCONNECT.
kessa::Bytes simpleResponse(const Header& request);

// Appends the 9-byte error body to `reply`.
void appendErrorBody(kessa::Bytes& reply);

// The status of a reply built here or by a handler; 0 for anything shorter than a header.
NtStatus statusOf(kessa::ByteView reply);

}  // namespace smb
