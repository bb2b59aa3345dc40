// The server's side of one NTLMv2 exchange (extended session security): the CHALLENGE message it
// sends and the check of the AUTHENTICATE message that answers it, giving the session key.
// Immutable after construction; one per pending sign-in of a connection.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "native-smb/smb/signin/NtlmAuthenticate.h"
#include "platform/Bytes.h"
#include "platform/Clock.h"

namespace smb {

class NtlmChallenge {
 public:
  using Nonce = std::array<std::uint8_t, 8>;

  // Sent whatever the client asked for: 56, KEY_EXCH, 128, TARGET_INFO, EXTENDED_SESSIONSECURITY,
  // TARGET_TYPE_SERVER, ALWAYS_SIGN, NTLM, SIGN, REQUEST_TARGET, UNICODE (no VERSION).
  static constexpr std::uint32_t kFlags = 0xE08A8215;
  static constexpr std::uint32_t kNegotiateKeyExchange = 0x40000000;

  // A challenge with `nonce`, naming `serverName` in every name pair of its target information,
  // timestamped `now`.
  NtlmChallenge(const Nonce& nonce, std::string_view serverName,
                std::chrono::system_clock::time_point now);

  // A challenge with a nonce from the kernel's secure source, timestamped with the wall time of
  // `clock`. Throws std::system_error when the source fails.
  static NtlmChallenge fresh(std::string_view serverName,
                             const kessa::Clock& clock = kessa::Clock::system());

  const Nonce& nonce() const { return nonce_; }
  // The CHALLENGE message: 48 fixed bytes, then the target name, then the target information.
  const kessa::Bytes& message() const { return message_; }

  // The session key when `auth` proves knowledge of `ntKey` (the NT hash of the user's
  // password) for this nonce; nothing otherwise. The proof is compared in constant time; the
  // blob's timestamp, client challenge and pairs are not examined.
  std::optional<kessa::Bytes> verify(const NtlmAuthenticate& auth, kessa::ByteView ntKey) const;

  // ResponseKeyNT of NTLMv2: HMAC-MD5 under `ntKey` of the user name with a to z upper-cased and
  // the domain, both UTF-16LE.
  static kessa::Bytes ntowfv2(std::string_view user, std::string_view domain,
                              kessa::ByteView ntKey);

 private:
  Nonce nonce_;
  kessa::Bytes message_;
};

}  // namespace smb
