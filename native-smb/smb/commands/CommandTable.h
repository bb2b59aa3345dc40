// The table from command code to handler: each command unit supplies one handler function, and
// the dispatcher consults this table alone. Each entry also gives the size of the command's fixed
// body part, which the dispatcher measures before the handler runs (a shorter body ends the
// connection), and whether the command needs a signed-in session (else the dispatcher answers
// STATUS_USER_SESSION_DELETED, whatever the handler would check). Immutable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "native-smb/smb/wire/Header.h"
#include "platform/Bytes.h"

namespace smb {

class Connection;

// One request as a handler sees it. Views into the frame, valid while the handler runs.
struct Request {
  const Header& header;
  kessa::ByteView message;  // the request from its header on: wire offsets count from here
  kessa::ByteView body;     // the bytes after the header; at least the entry's fixedBodySize
};

// A handler's answer: the reply (header from responseTo or errorResponse, then the body), or
// nothing when the request gets no reply of its own. A handler throws ProtocolError for a
// malformed request, which ends the connection without a reply; any other exception ends the
// connection as an internal fault. Runs on the connection's request loop.
using Reply = std::optional<kessa::Bytes>;
using Handler = Reply (*)(Connection& connection, const Request& request);

struct CommandEntry {
  const char* name;  // as error texts print it, for example "CREATE"
  std::size_t fixedBodySize;
  bool needsSession;
  Handler handler;  // null: answered STATUS_NOT_IMPLEMENTED
};

// The entry of command `code`, or null for a code the server does not know.
const CommandEntry* commandEntry(std::uint16_t code);

}  // namespace smb
