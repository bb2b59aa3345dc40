/*
 * Matches the client's dialect list against the server's own, notes the result and the client's
 * modes on the connection, then writes the reply. The reply is built front to back, so the order
 * and integer width of the appends are the wire layout. Building it leaves the negotiated state
 * alone, so it can also answer when no dialect is settled yet.
 */
#include "native-smb/smb/commands/Negotiate.h"

#include <algorithm>
#include <chrono>

#include "native-smb/smb/Connection.h"
#include "native-smb/smb/Server.h"
#include "native-smb/smb/signin/Spnego.h"
#include "native-smb/smb/wire/FileTime.h"
#include "native-smb/smb/wire/LittleEndian.h"
#include "native-smb/smb/wire/Response.h"
#include "native-smb/smb/wire/WireReader.h"

namespace smb {

namespace {
constexpr std::uint16_t kSigningEnabled = 1;
constexpr std::uint32_t kCapabilityLargeMtu = 4;
constexpr std::uint32_t kMaxTransferSize = 0x100000;
// The 64-byte header plus the 64 fixed body bytes written ahead of the token; adding or widening a
// field there would move the token off this offset.
constexpr std::uint16_t kSecurityBufferOffset = 128;
}  // namespace

Reply negotiate(Connection& connection, const Request& request) {
  const WireReader body(request.body);
  const std::size_t offered = std::min<std::size_t>(body.u16(2), (body.size() - 36) / 2);
  std::uint16_t chosen = 0;
  // The server's list drives the outer loop, so its preference wins: an offer of 0x0210, 0x0302
  // yields 0x0302.
  for (std::uint16_t spoken : kDialectsSpoken) {
    for (std::size_t i = 0; i < offered && chosen == 0; ++i) {
      if (body.u16(36 + 2 * i) == spoken) chosen = spoken;
    }
    if (chosen != 0) break;
  }
  if (chosen == 0) return errorResponse(request.header, NtStatus::kNotSupported);
  Connection::Negotiated& negotiated = connection.negotiated();
  negotiated.dialect = chosen;
  negotiated.clientSecurityMode = body.u16(4);
  negotiated.clientCapabilities = body.u32(8);
  return negotiateResponse(connection, chosen, request.header);
}

kessa::Bytes negotiateResponse(Connection& connection, std::uint16_t dialect,
                               const Header& request) {
  const kessa::Bytes token = Spnego::negTokenInitNtlm();
  const std::uint64_t now = filetime(served::fileTimeNow());
  kessa::Bytes reply = responseTo(request, NtStatus::kSuccess);
  appendLittle<std::uint16_t>(reply, 65);
  appendLittle(reply, kSigningEnabled);
  appendLittle(reply, dialect);
  appendLittle<std::uint16_t>(reply, 0);
  appendBytes(reply, connection.server().guid());
  // The wildcard 0x02FF is numerically above 0x0210, so it must be excluded by name.
  appendLittle<std::uint32_t>(
      reply, dialect >= 0x0210 && dialect != kWildcardDialect ? kCapabilityLargeMtu : 0);
  appendLittle(reply, kMaxTransferSize);  // MaxTransactSize
  appendLittle(reply, kMaxTransferSize);  // MaxReadSize
  appendLittle(reply, kMaxTransferSize);  // MaxWriteSize
  appendLittle(reply, now);               // SystemTime
  appendLittle(reply, now);               // ServerStartTime
  appendLittle(reply, kSecurityBufferOffset);
  appendLittle(reply, static_cast<std::uint16_t>(token.size()));
  appendLittle<std::uint32_t>(reply, 0);
  appendBytes(reply, token);
  return reply;
}

}  // namespace smb
