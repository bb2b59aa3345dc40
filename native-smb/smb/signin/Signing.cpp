/*
 * Computes and checks message signatures. Signing and verifying both go through signatureOf, over
 * the whole message with the 16 signature bytes zeroed, so the two sides agree. The dialect picks
 * the algorithm for the key and again for the signature, so a key has to be used with the dialect
 * it was made for.
 */
#include "native-smb/smb/signin/Signing.h"

#include <algorithm>

#include "native-smb/smb/signin/Crypto.h"
#include "native-smb/smb/wire/Header.h"

namespace smb {

kessa::Bytes Signing::signingKeyFor(std::uint16_t dialect, kessa::ByteView sessionKey) {
  if (!isSmb3(dialect)) return kessa::Bytes(sessionKey.begin(), sessionKey.end());
  static constexpr std::uint8_t kLabel[] = "SMB2AESCMAC";  // with its zero byte: 12 bytes
  static constexpr std::uint8_t kContext[] = "SmbSign";    // with its zero byte: 8 bytes
  return Crypto::kdfCounterSha256(sessionKey, kLabel, kContext);
}

kessa::Bytes Signing::signatureOf(std::uint16_t dialect, kessa::ByteView key,
                                  kessa::ByteView message) {
  if (isSmb3(dialect)) return Crypto::aesCmac(key, message);
  kessa::Bytes mac = Crypto::hmacSha256(key, {message});
  mac.resize(kSignatureLength);
  return mac;
}

void Signing::sign(std::uint16_t dialect, kessa::ByteView key, std::span<std::uint8_t> message) {
  if (message.size() < kHeaderLength || key.empty()) return;
  // The flag is set before the signature is computed because the signature covers it. 0x8 lies in
  // the lowest byte of the little-endian field, so changing one byte is enough.
  message[kFlagsOffset] |= static_cast<std::uint8_t>(kFlagSigned);
  std::fill_n(message.begin() + kSignatureOffset, kSignatureLength, 0);
  const kessa::Bytes signature = signatureOf(dialect, key, message);
  std::copy(signature.begin(), signature.end(), message.begin() + kSignatureOffset);
}

bool Signing::verify(std::uint16_t dialect, kessa::ByteView key, kessa::ByteView message) {
  if (message.size() < kHeaderLength || key.empty()) return false;
  // The zeroing needs a copy: the received signature is still read from `message` below.
  kessa::Bytes copy(message.begin(), message.end());
  std::fill_n(copy.begin() + kSignatureOffset, kSignatureLength, 0);
  const kessa::Bytes expected = signatureOf(dialect, key, copy);
  // Collects the differing bits of all 16 bytes, with no early exit that would show where the
  // first mismatch is.
  std::uint8_t difference = 0;
  for (std::size_t i = 0; i < kSignatureLength; ++i) {
    difference |= expected[i] ^ message[kSignatureOffset + i];
  }
  return difference == 0;
}

}  // namespace smb
