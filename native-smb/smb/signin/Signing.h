// Message signing for the three dialects: the signing key of a session, the signature, and
// signing or verifying a message in place. Stateless; safe for concurrent use.
#pragma once

#include <cstdint>
#include <span>

#include "platform/Bytes.h"

namespace smb {

class Signing {
 public:
  // The signing key of a session made under `dialect`: for 3.0 and 3.0.2 the key derived from
  // `sessionKey` with the label "SMB2AESCMAC\0" and the context "SmbSign\0"; for every other
  // dialect (2.1, or 0 before any NEGOTIATE) the session key itself.
  static kessa::Bytes signingKeyFor(std::uint16_t dialect, kessa::ByteView sessionKey);

  // AES-CMAC for 3.0 and 3.0.2, else HMAC-SHA256 cut to 16 bytes.
  static kessa::Bytes signatureOf(std::uint16_t dialect, kessa::ByteView key,
                                  kessa::ByteView message);

  // Sets the signed flag and writes the signature over the whole message into it (a reply of a
  // chain is signed with its padding); leaves a message shorter than a header, or any message
  // under an empty key, as it is.
  static void sign(std::uint16_t dialect, kessa::ByteView key, std::span<std::uint8_t> message);

  // True when the message's signature is the one `key` gives; false for a message shorter than
  // a header or an empty key. Compares in constant time; never changes the message.
  static bool verify(std::uint16_t dialect, kessa::ByteView key, kessa::ByteView message);

  static bool isSmb3(std::uint16_t dialect) { return dialect == 0x0300 || dialect == 0x0302; }
};

}  // namespace smb
