// The cryptography of sign-in and signing, all from OpenSSL 3, fetched from a library context
// of the server's own that loads the default provider and the legacy one (for MD4 and RC4), so
// the process-wide configuration neither enables nor disables them. Stateless after the context
// is made on first use; safe for concurrent use. Every function throws std::runtime_error when
// OpenSSL cannot supply the algorithm.
#pragma once

#include <initializer_list>

#include "platform/Bytes.h"

namespace smb {

class Crypto {
 public:
  // MD4 of RFC 1320: 16 bytes.
  static kessa::Bytes md4(kessa::ByteView data);
  // HMAC-MD5 over the parts joined: 16 bytes.
  static kessa::Bytes hmacMd5(kessa::ByteView key, std::initializer_list<kessa::ByteView> parts);
  // HMAC-SHA256 over the parts joined: 32 bytes.
  static kessa::Bytes hmacSha256(kessa::ByteView key, std::initializer_list<kessa::ByteView> parts);
  // AES-128-CMAC of RFC 4493: 16 bytes. REQUIRES: a 16-byte key.
  static kessa::Bytes aesCmac(kessa::ByteView key, kessa::ByteView message);
  // RC4 of `data` under `key` (encryption and decryption are the same).
  static kessa::Bytes rc4(kessa::ByteView key, kessa::ByteView data);
  // 16 bytes of the counter-mode key derivation of NIST SP 800-108 with HMAC-SHA256: one
  // iteration over counter 1, `label`, a zero byte, `context` and the bit length 128.
  static kessa::Bytes kdfCounterSha256(kessa::ByteView key, kessa::ByteView label,
                                       kessa::ByteView context);
};

}  // namespace smb
