/*
 * Parses the client's final NTLM message into a value that owns its data. parse checks size,
 * signature and type, then has field resolve each descriptor to a view of the message, which is
 * copied or converted before return.
 */
#include "native-smb/smb/signin/NtlmAuthenticate.h"

#include <algorithm>
#include <array>

#include "native-smb/smb/wire/Utf16.h"
#include "native-smb/smb/wire/WireReader.h"

namespace smb {

namespace {

constexpr std::array<std::uint8_t, 8> kNtlmSignature = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr std::uint32_t kAuthenticateType = 3;

// The payload named by the Len/MaxLen/BufferOffset descriptor at `at`.
kessa::ByteView field(const WireReader& message, std::size_t at) {
  const std::uint16_t length = message.u16(at);
  // Returns before the offset is read, so an absent field may carry any offset.
  if (length == 0) return {};
  const std::uint32_t offset = message.u32(at + 4);
  if (!message.holds(offset, length)) {
    throw NtlmAuthenticate::NotNtlm("a field runs past the end of the message");
  }
  return message.slice(offset, length);
}

kessa::Bytes copied(kessa::ByteView bytes) { return kessa::Bytes(bytes.begin(), bytes.end()); }

}  // namespace

NtlmAuthenticate NtlmAuthenticate::parse(kessa::ByteView bytes) {
  // 64 bytes cover the signature, the type, six 8-byte descriptors from 12 to 59 and the flags at
  // 60, so the fixed reads below stay inside the message.
  if (bytes.size() < 64 ||
      !std::equal(kNtlmSignature.begin(), kNtlmSignature.end(), bytes.begin())) {
    throw NotNtlm();
  }
  const WireReader message(bytes);
  if (message.u32(8) != kAuthenticateType) throw NotNtlm("expected the third message");
  NtlmAuthenticate auth;
  auth.lmResponse = copied(field(message, 12));
  auth.ntResponse = copied(field(message, 20));
  auth.domain = fromUtf16le(field(message, 28));
  auth.user = fromUtf16le(field(message, 36));
  auth.workstation = fromUtf16le(field(message, 44));
  auth.sessionKeyEncrypted = copied(field(message, 52));
  auth.flags = message.u32(60);
  return auth;
}

}  // namespace smb
