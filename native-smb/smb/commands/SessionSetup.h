// SESSION_SETUP: NTLMv2 sign-in of a registered user, raw or inside SPNEGO, and the session it
// creates with its signing key.
#pragma once

#include "native-smb/smb/commands/CommandTable.h"

namespace smb {

// An NTLM NEGOTIATE message gets a fresh challenge (STATUS_MORE_PROCESSING_REQUIRED, a new
// session id when the request's is 0); an AUTHENTICATE that answers the pending challenge for a
// registered user creates the session under the request's SessionId and gets a reply signed with
// the session's key. Everything else (no token, bad DER, unknown user, wrong proof) gets
// STATUS_LOGON_FAILURE, and a failed AUTHENTICATE leaves the challenge pending for a retry.
// Throws ProtocolError when the security buffer lies outside the message, and std::system_error
// when no random challenge can be drawn.
Reply sessionSetup(Connection& connection, const Request& request);

}  // namespace smb
