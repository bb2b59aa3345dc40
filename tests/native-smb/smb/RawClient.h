// A raw SMB2 client for tests: real TCP to a server on 127.0.0.1, requests built byte by byte,
// replies read with a bounded wait, and an NTLMv2 sign-in of its own so signed traffic can be
// shown at the byte level. One thread at a time.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "native-smb/smb/signin/Crypto.h"
#include "native-smb/smb/signin/Der.h"
#include "native-smb/smb/signin/Signing.h"
#include "native-smb/smb/wire/Command.h"
#include "native-smb/smb/wire/Frame.h"
#include "native-smb/smb/wire/Header.h"
#include "native-smb/smb/wire/LittleEndian.h"
#include "native-smb/smb/wire/Utf16.h"
#include "platform/Bytes.h"
#include "platform/UniqueFd.h"

namespace smb::testing {

struct RequestFields {
  std::uint16_t creditCharge = 1;
  std::uint16_t credits = 1;
  std::uint32_t flags = 0;
  std::uint32_t nextCommand = 0;
  std::uint64_t messageId = 0;
  std::uint32_t treeId = 0;
  std::uint64_t sessionId = 0;
  std::uint64_t asyncId = 0;  // written at 32 when the async flag is set
};

// A 64-byte request header for `command` followed by `body`.
inline kessa::Bytes request(Command command, const RequestFields& fields, kessa::ByteView body) {
  kessa::Bytes message{0xFE, 'S', 'M', 'B'};
  appendLittle<std::uint16_t>(message, 64);
  appendLittle(message, fields.creditCharge);
  appendLittle<std::uint32_t>(message, 0);
  appendLittle(message, static_cast<std::uint16_t>(command));
  appendLittle(message, fields.credits);
  appendLittle(message, fields.flags);
  appendLittle(message, fields.nextCommand);
  appendLittle(message, fields.messageId);
  if ((fields.flags & kFlagAsyncCommand) != 0) {
    appendLittle(message, fields.asyncId);
  } else {
    appendLittle<std::uint32_t>(message, 0);
    appendLittle(message, fields.treeId);
  }
  appendLittle(message, fields.sessionId);
  message.resize(64, 0);
  appendBytes(message, body);
  return message;
}

inline kessa::Bytes negotiateBody(const std::vector<std::uint16_t>& dialects) {
  kessa::Bytes body;
  appendLittle<std::uint16_t>(body, 36);
  appendLittle(body, static_cast<std::uint16_t>(dialects.size()));
  appendLittle<std::uint16_t>(body, 1);  // SecurityMode: signing enabled
  appendLittle<std::uint16_t>(body, 0);
  appendLittle<std::uint32_t>(body, 0x7F);  // Capabilities
  body.resize(36, 0x11);                    // ClientGuid and the context fields
  for (std::uint16_t dialect : dialects) appendLittle(body, dialect);
  return body;
}

inline kessa::Bytes simpleBody() { return {4, 0, 0, 0}; }

// A READ of `length` bytes at offset 0 of an unknown file.
inline kessa::Bytes readBody(std::uint32_t length) {
  kessa::Bytes body;
  appendLittle<std::uint16_t>(body, 49);
  body.push_back(0);
  body.push_back(0);
  appendLittle(body, length);
  body.resize(49, 0);
  return body;
}

inline kessa::Bytes sessionSetupBody(kessa::ByteView token) {
  kessa::Bytes body;
  appendLittle<std::uint16_t>(body, 25);
  body.push_back(0);
  body.push_back(1);
  appendLittle<std::uint32_t>(body, 0);
  appendLittle<std::uint32_t>(body, 0);
  appendLittle<std::uint16_t>(body, 64 + 24);
  appendLittle(body, static_cast<std::uint16_t>(token.size()));
  appendLittle<std::uint64_t>(body, 0);
  appendBytes(body, token);
  return body;
}

// Joins requests into one compound frame: each but the last gets NextCommand and is padded to 8.
inline kessa::Bytes chain(std::vector<kessa::Bytes> requests) {
  kessa::Bytes frame;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    kessa::Bytes& one = requests[i];
    if (i + 1 < requests.size()) {
      one.resize((one.size() + 7) / 8 * 8, 0);
      storeLittle(one, kNextCommandOffset, static_cast<std::uint32_t>(one.size()));
    }
    appendBytes(frame, one);
  }
  return frame;
}

// The replies of one compound frame, split by their NextCommand fields.
inline std::vector<kessa::Bytes> splitReplies(const kessa::Bytes& frame) {
  std::vector<kessa::Bytes> replies;
  std::size_t at = 0;
  for (;;) {
    const std::uint32_t next = loadLittle<std::uint32_t>(frame, at + kNextCommandOffset);
    const std::size_t end = next == 0 ? frame.size() : at + next;
    replies.emplace_back(frame.begin() + static_cast<std::ptrdiff_t>(at),
                         frame.begin() + static_cast<std::ptrdiff_t>(end));
    if (next == 0) return replies;
    at = end;
  }
}

inline std::uint32_t statusOfReply(kessa::ByteView reply) {
  return loadLittle<std::uint32_t>(reply, kStatusOffset);
}
inline std::uint16_t creditsOfReply(kessa::ByteView reply) {
  return loadLittle<std::uint16_t>(reply, kCreditOffset);
}

class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot connect to the server");
    }
  }

  int fd() const { return socket_.get(); }

  void sendRaw(kessa::ByteView bytes) {
    if (::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("cannot send to the server");
    }
  }
  void sendFrame(kessa::ByteView message) { writeFrame(socket_.get(), message); }

  // The next frame within `seconds`, or nothing when none came (or the server closed).
  std::optional<kessa::Bytes> receive(double seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    try {
      return readFrame(socket_.get(), deadline);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  // True when the server closes the connection within `seconds` (sending nothing first).
  bool closedWithin(double seconds = 10) {
    pollfd entry{socket_.get(), POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(seconds * 1000)) <= 0) return false;
    std::uint8_t byte;
    return ::recv(socket_.get(), &byte, 1, MSG_DONTWAIT) <= 0;
  }

  kessa::Bytes exchange(kessa::ByteView message) {
    sendFrame(message);
    std::optional<kessa::Bytes> reply = receive();
    if (!reply) throw std::runtime_error("no reply from the server");
    return *reply;
  }

  std::uint64_t nextMessageId() { return messageId_++; }

  // NEGOTIATE offering `dialects`; returns the reply.
  kessa::Bytes negotiate(const std::vector<std::uint16_t>& dialects) {
    RequestFields fields;
    fields.messageId = nextMessageId();
    kessa::Bytes reply = exchange(request(Command::kNegotiate, fields, negotiateBody(dialects)));
    if (statusOfReply(reply) == 0) dialect_ = loadLittle<std::uint16_t>(reply, 64 + 4);
    return reply;
  }

  // The security buffer of a SESSION_SETUP reply.
  static kessa::Bytes securityBufferOf(const kessa::Bytes& reply) {
    const std::uint16_t offset = loadLittle<std::uint16_t>(reply, 64 + 4);
    const std::uint16_t length = loadLittle<std::uint16_t>(reply, 64 + 6);
    return kessa::Bytes(reply.begin() + offset, reply.begin() + offset + length);
  }

  // An NTLMv2 sign-in without key exchange, raw or wrapped in SPNEGO as clients wrap it; returns
  // the final reply and keeps the challenge reply's security buffer. A re-authentication runs
  // on the current session, its requests signed with the current key.
  kessa::Bytes signIn(const std::string& user, const std::string& password, bool spnego = false,
                      bool reauthenticate = false) {
    const kessa::Bytes negotiateMessage = {'N', 'T',  'L',  'M',  'S',  'S', 'P', 0, 1, 0, 0,
                                           0,   0x15, 0x82, 0x08, 0x60, 0,   0,   0, 0, 0, 0,
                                           0,   0,    0,    0,    0,    0,   0,   0, 0, 0};
    RequestFields fields;
    fields.messageId = nextMessageId();
    if (reauthenticate) {
      fields.sessionId = sessionId_;
      fields.flags = kFlagSigned;
    }
    auto maybeSigned = [&](kessa::Bytes message) {
      return reauthenticate ? signedCopy(std::move(message)) : message;
    };
    const kessa::Bytes challengeReply = exchange(maybeSigned(
        request(Command::kSessionSetup, fields,
                sessionSetupBody(spnego ? negTokenInit(negotiateMessage) : negotiateMessage))));
    sessionId_ = loadLittle<std::uint64_t>(challengeReply, kSessionIdOffset);
    challengeBuffer_ = securityBufferOf(challengeReply);
    // The challenge is the only NTLM message in the buffer: find it by its signature.
    const kessa::Bytes signature = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
    const auto at = std::search(challengeBuffer_.begin(), challengeBuffer_.end(), signature.begin(),
                                signature.end());
    if (at == challengeBuffer_.end()) throw std::runtime_error("no challenge in the reply");
    const kessa::Bytes challenge(at, challengeBuffer_.end());
    const kessa::ByteView nonce = kessa::ByteView(challenge).subspan(24, 8);

    const kessa::Bytes ntKey = Crypto::md4(utf16le(password));
    std::string upper = user;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const kessa::Bytes responseKey = Crypto::hmacMd5(ntKey, {utf16le(upper), utf16le("")});
    kessa::Bytes blob = {1, 1, 0, 0, 0, 0, 0, 0};
    blob.resize(16, 0);     // timestamp
    blob.resize(24, 0x42);  // client challenge
    blob.resize(28, 0);     // reserved; no pairs but the end
    blob.resize(32, 0);
    const kessa::Bytes proof = Crypto::hmacMd5(responseKey, {nonce, blob});
    kessa::Bytes ntResponse = proof;
    appendBytes(ntResponse, blob);
    sessionKey_ = Crypto::hmacMd5(responseKey, {proof});

    const kessa::Bytes userBytes = utf16le(user);
    kessa::Bytes auth = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 3, 0, 0, 0};
    auth.resize(64, 0);
    auto field = [&](std::size_t at, kessa::ByteView value) {
      storeLittle(auth, at, static_cast<std::uint16_t>(value.size()));
      storeLittle(auth, at + 2, static_cast<std::uint16_t>(value.size()));
      storeLittle(auth, at + 4, static_cast<std::uint32_t>(auth.size()));
      appendBytes(auth, value);
    };
    field(20, ntResponse);
    field(36, userBytes);
    storeLittle<std::uint32_t>(auth, 60, 0x00088215);
    fields.messageId = nextMessageId();
    fields.sessionId = sessionId_;
    kessa::Bytes reply = exchange(maybeSigned(request(
        Command::kSessionSetup, fields, sessionSetupBody(spnego ? negTokenResp(auth) : auth))));
    signingKey_ = Signing::signingKeyFor(dialect_, sessionKey_);
    return reply;
  }

  // `message` signed with this client's session key.
  kessa::Bytes signedCopy(kessa::Bytes message) const {
    Signing::sign(dialect_, signingKey_, message);
    return message;
  }

  const kessa::Bytes& challengeBuffer() const { return challengeBuffer_; }
  std::uint16_t dialect() const { return dialect_; }
  std::uint64_t sessionId() const { return sessionId_; }
  const kessa::Bytes& sessionKey() const { return sessionKey_; }
  const kessa::Bytes& signingKey() const { return signingKey_; }

 private:
  static kessa::Bytes joined(kessa::Bytes first, kessa::ByteView second) {
    appendBytes(first, second);
    return first;
  }
  // GSS-API wrapper, SPNEGO mechanism, NegTokenInit { mechTypes [NTLMSSP], mechToken }.
  static kessa::Bytes negTokenInit(kessa::ByteView token) {
    const kessa::Bytes ntlmssp = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x02, 0x0A};
    const kessa::Bytes spnegoOid = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x02};
    const kessa::Bytes mechTypes =
        Der::element(0xA0, Der::element(0x30, Der::element(0x06, ntlmssp)));
    const kessa::Bytes mechToken = Der::element(0xA2, Der::element(0x04, token));
    return Der::element(
        0x60, joined(Der::element(0x06, spnegoOid),
                     Der::element(0xA0, Der::element(0x30, joined(mechTypes, mechToken)))));
  }
  // NegTokenResp { responseToken }.
  static kessa::Bytes negTokenResp(kessa::ByteView token) {
    return Der::element(0xA1, Der::element(0x30, Der::element(0xA2, Der::element(0x04, token))));
  }

  kessa::UniqueFd socket_;
  kessa::Bytes challengeBuffer_;
  std::uint64_t messageId_ = 0;
  std::uint16_t dialect_ = 0;
  std::uint64_t sessionId_ = 0;
  kessa::Bytes sessionKey_;
  kessa::Bytes signingKey_;
};

}  // namespace smb::testing
