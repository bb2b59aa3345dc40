/*
 * Takes one request from its raw bytes to its command's handler. The credit charge, the command
 * table, the session and the body length are checked in that order, and the handler runs when none
 * of them objects. The first three refuse with an error reply, while a body that is too short
 * throws.
 */
#include "native-smb/smb/commands/Dispatch.h"

#include <string>

#include "native-smb/smb/Connection.h"
#include "native-smb/smb/commands/CreditCharge.h"
#include "native-smb/smb/wire/Command.h"
#include "native-smb/smb/wire/ProtocolError.h"
#include "native-smb/smb/wire/Response.h"

namespace smb {

Reply dispatch(Connection& connection, kessa::ByteView message) {
  const Header header = Header::parse(message);
  const kessa::ByteView body = message.subspan(kHeaderLength);
  const bool negotiating = header.command == static_cast<std::uint16_t>(Command::kNegotiate);
  // A dialect of 0 means nothing is negotiated yet, so there is no charge to hold the request to.
  if (connection.negotiated().dialect != 0 && !negotiating && creditChargeTooLow(header, body)) {
    return errorResponse(header, NtStatus::kInvalidParameter);
  }
  const CommandEntry* entry = commandEntry(header.command);
  if (entry == nullptr) return errorResponse(header, NtStatus::kNotImplemented);
  // Defence in depth: handlers that touch shares and files never run without a session.
  if (entry->needsSession && !connection.session(header.sessionId)) {
    return errorResponse(header, NtStatus::kUserSessionDeleted);
  }
  if (entry->handler == nullptr) return errorResponse(header, NtStatus::kNotImplemented);
  // The handler ioctl, for one, reads its fixed fields with no size test of its own.
  if (body.size() < entry->fixedBodySize) {
    throw ProtocolError(std::string("smb: ") + entry->name + " body of " +
                        std::to_string(body.size()) + " bytes is too short");
  }
  return entry->handler(connection, Request{header, message, body});
}

}  // namespace smb
