/*
 * Signs a client in over two requests: the first gets a challenge, which is kept on the
 * connection, and the second must answer that challenge with the user's key before a session is
 * stored. The type number inside the NTLM token decides which half runs. The second half depends
 * on what the first left behind, so an authenticate message with no challenge pending is refused.
 */
#include "native-smb/smb/commands/SessionSetup.h"

#include "native-smb/smb/Connection.h"
#include "native-smb/smb/Server.h"
#include "native-smb/smb/signin/Signing.h"
#include "native-smb/smb/signin/Spnego.h"
#include "native-smb/smb/signin/SpnegoError.h"
#include "native-smb/smb/wire/LittleEndian.h"
#include "native-smb/smb/wire/ProtocolError.h"
#include "native-smb/smb/wire/Response.h"
#include "native-smb/smb/wire/WireReader.h"

namespace smb {

namespace {

constexpr std::uint32_t kNtlmNegotiate = 1;
constexpr std::uint32_t kNtlmAuthenticate = 3;
// The 64-byte header plus the 8 fixed body bytes written before the token.
constexpr std::uint16_t kReplyBufferOffset = 72;

kessa::Bytes sessionSetupResponse(const Header& request, NtStatus status, std::uint64_t sessionId,
                                  kessa::ByteView token) {
  Header answered = request;
  // The first request may carry id 0, so the client learns its new id from the reply's header.
  answered.sessionId = sessionId;
  kessa::Bytes reply = responseTo(answered, status);
  appendLittle<std::uint16_t>(reply, 9);
  appendLittle<std::uint16_t>(reply, 0);  // SessionFlags: never guest, never anonymous
  appendLittle(reply, kReplyBufferOffset);
  appendLittle(reply, static_cast<std::uint16_t>(token.size()));
  appendBytes(reply, token);
  return reply;
}

Reply challenge(Connection& connection, const Header& header, bool wrapped) {
  Connection::SignIn& signIn = connection.signIn();
  // Replaces any challenge still pending, so only an answer to the latest one can verify.
  signIn.pending = NtlmChallenge::fresh(connection.server().serverName());
  signIn.spnego = wrapped;
  std::uint64_t sessionId = header.sessionId;
  // Incremented before use, so the first id is one above the counter's start; a request that
  // already names a session keeps its id.
  if (sessionId == 0) sessionId = ++signIn.lastSessionId;
  const kessa::Bytes& message = signIn.pending->message();
  return sessionSetupResponse(header, NtStatus::kMoreProcessingRequired, sessionId,
                              wrapped ? Spnego::negTokenRespChallenge(message) : message);
}

Reply authenticate(Connection& connection, const Header& header, kessa::ByteView token) {
  Connection::SignIn& signIn = connection.signIn();
  // Shared by all the refusals below, so an unknown user and a wrong password get the same answer.
  const Reply refused = errorResponse(header, NtStatus::kLogonFailure);
  if (!signIn.pending) return refused;
  NtlmAuthenticate auth;
  try {
    auth = NtlmAuthenticate::parse(token);
  } catch (const NtlmAuthenticate::NotNtlm&) {
    return refused;
  }
  const std::optional<Credential> credential = connection.server().credentialFor(auth.user);
  if (!credential) return refused;
  std::optional<kessa::Bytes> sessionKey = signIn.pending->verify(auth, credential->key());
  if (!sessionKey) return refused;
  const bool wrapped = signIn.spnego;
  // Used up by the success: the same authenticate message sent again finds nothing pending.
  signIn.pending.reset();
  const std::uint16_t dialect = connection.negotiated().dialect;
  kessa::Bytes signingKey = Signing::signingKeyFor(dialect, *sessionKey);
  kessa::Bytes reply =
      sessionSetupResponse(header, NtStatus::kSuccess, header.sessionId,
                           wrapped ? Spnego::negTokenRespAccept() : kessa::Bytes{});
  // Has to follow the last change to the reply, since the signature covers its bytes, and precede
  // putSession, which moves the key away.
  Signing::sign(dialect, signingKey, reply);
  connection.putSession(header.sessionId,
                        Session{auth.user, std::move(*sessionKey), std::move(signingKey)});
  return reply;
}

}  // namespace

Reply sessionSetup(Connection& connection, const Request& request) {
  const WireReader body(request.body);
  const std::uint16_t offset = body.u16(12);
  const std::uint16_t length = body.u16(14);
  const WireReader message(request.message);
  // The offset counts from the start of the message, so one that points into the header is refused
  // as well.
  if (offset < kHeaderLength || !message.holds(offset, length)) {
    throw ProtocolError("smb: the security buffer is not inside the message");
  }
  Spnego::Token token;
  try {
    token = Spnego::mechTokenOf(message.slice(offset, length));
  } catch (const SpnegoError&) {
    return errorResponse(request.header, NtStatus::kLogonFailure);
  }
  // The type number is the 4 bytes after NTLM's 8-byte signature, so 12 bytes are the least that
  // can be read.
  if (token.ntlm.size() < 12) return errorResponse(request.header, NtStatus::kLogonFailure);
  switch (loadLittle<std::uint32_t>(token.ntlm, 8)) {
    case kNtlmNegotiate:
      return challenge(connection, request.header, token.wrapped);
    case kNtlmAuthenticate:
      return authenticate(connection, request.header, token.ntlm);
    default:
      return errorResponse(request.header, NtStatus::kLogonFailure);
  }
}

}  // namespace smb
