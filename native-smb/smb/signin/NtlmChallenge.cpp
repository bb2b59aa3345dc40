/*
 * Builds the server's NTLM challenge and checks the client's answer to it. fresh draws a random
 * nonce and reads the clock; the constructor lays out the message around them. verify recomputes
 * the proof from the stored nonce_, so it must be called on the same challenge that was sent to
 * the client. On success it returns the session key, otherwise nothing.
 */
#include "native-smb/smb/signin/NtlmChallenge.h"

#include <cmath>

#include "native-smb/smb/signin/Crypto.h"
#include "native-smb/smb/wire/FileTime.h"
#include "native-smb/smb/wire/LittleEndian.h"
#include "native-smb/smb/wire/Utf16.h"
#include "platform/SecureRandom.h"

namespace smb {

namespace {

// Where the payload starts: signature 8, type 4, name descriptor 8, flags 4, nonce 8, eight zero
// bytes and the target information descriptor 8.
constexpr std::size_t kFixedLength = 48;

// AV pair ids of the target information.
enum AvId : std::uint16_t {
  kAvEol = 0,
  kAvNbComputerName = 1,
  kAvNbDomainName = 2,
  kAvDnsComputerName = 3,
  kAvDnsDomainName = 4,
  kAvTimestamp = 7,
};

void putAv(kessa::Bytes& out, AvId id, kessa::ByteView value) {
  appendLittle<std::uint16_t>(out, id);
  appendLittle(out, static_cast<std::uint16_t>(value.size()));
  appendBytes(out, value);
}

// One Len, MaxLen, BufferOffset descriptor.
void putField(kessa::Bytes& message, std::size_t at, std::size_t length, std::size_t offset) {
  storeLittle(message, at, static_cast<std::uint16_t>(length));
  storeLittle(message, at + 2, static_cast<std::uint16_t>(length));
  storeLittle(message, at + 4, static_cast<std::uint32_t>(offset));
}

}  // namespace

NtlmChallenge::NtlmChallenge(const Nonce& nonce, std::string_view serverName,
                             std::chrono::system_clock::time_point now)
    : nonce_(nonce) {
  const kessa::Bytes name = utf16le(serverName);
  kessa::Bytes targetInfo;
  putAv(targetInfo, kAvNbDomainName, name);
  putAv(targetInfo, kAvNbComputerName, name);
  putAv(targetInfo, kAvDnsDomainName, name);
  putAv(targetInfo, kAvDnsComputerName, name);
  putAv(targetInfo, kAvTimestamp, filetimeBytes(std::chrono::floor<served::FileTicks>(now)));
  // The end pair must stay last, because a reader stops at it.
  putAv(targetInfo, kAvEol, {});

  message_ = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
  message_.resize(kFixedLength, 0);
  storeLittle<std::uint32_t>(message_, 8, 2);
  putField(message_, 12, name.size(), kFixedLength);
  storeLittle(message_, 20, kFlags);
  std::copy(nonce_.begin(), nonce_.end(), message_.begin() + 24);
  // The offset follows the order of the two appends below: the name "SRV" takes 6 bytes at 48, so
  // the target information starts at 54.
  putField(message_, 40, targetInfo.size(), kFixedLength + name.size());
  appendBytes(message_, name);
  appendBytes(message_, targetInfo);
}

NtlmChallenge NtlmChallenge::fresh(std::string_view serverName, const kessa::Clock& clock) {
  Nonce nonce;
  kessa::SecureRandom::fill(nonce);
  // Whole seconds apart from the fraction: a double of nanoseconds since 1970 would be off by a
  // tick of the timestamp.
  const double now = clock.wallSeconds();
  // A wall time of 100.25 becomes 100 s plus 250,000,000 ns, and the small fraction keeps its
  // precision as a double.
  const double whole = std::floor(now);
  const auto since =
      std::chrono::seconds(static_cast<std::int64_t>(whole)) +
      std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<double>(now - whole));
  return NtlmChallenge(nonce, serverName,
                       std::chrono::system_clock::time_point(
                           std::chrono::duration_cast<std::chrono::system_clock::duration>(since)));
}

kessa::Bytes NtlmChallenge::ntowfv2(std::string_view user, std::string_view domain,
                                    kessa::ByteView ntKey) {
  std::string upper(user);
  // Only the user name is raised, and only a to z; the domain is hashed in the case the client
  // sent. Both sides must derive the same bytes or verify fails.
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return Crypto::hmacMd5(ntKey, {utf16le(upper), utf16le(domain)});
}

std::optional<kessa::Bytes> NtlmChallenge::verify(const NtlmAuthenticate& auth,
                                                  kessa::ByteView ntKey) const {
  // Shorter responses are anonymous or LM-only sign-ins, which are refused.
  if (auth.ntResponse.size() < 16) return std::nullopt;
  const kessa::Bytes responseKey = ntowfv2(auth.user, auth.domain, ntKey);
  const kessa::ByteView response(auth.ntResponse);
  // The response is a 16-byte proof followed by client data. The proof covers the nonce and that
  // data, so an answer to another nonce does not match.
  const kessa::Bytes expected = Crypto::hmacMd5(responseKey, {nonce_, response.subspan(16)});
  // Collects the differences of all 16 bytes before deciding, so the time taken does not tell how
  // many leading bytes matched.
  std::uint8_t difference = 0;
  for (std::size_t i = 0; i < 16; ++i) difference |= expected[i] ^ response[i];
  if (difference != 0) return std::nullopt;
  const kessa::Bytes baseKey = Crypto::hmacMd5(responseKey, {response.first(16)});
  // With key exchange the client picks the session key and sends it under RC4 with the base key.
  // Without the flag, or with a field that is not 16 bytes, the base key itself is the session
  // key.
  if ((auth.flags & kNegotiateKeyExchange) != 0 && auth.sessionKeyEncrypted.size() == 16) {
    return Crypto::rc4(baseKey, auth.sessionKeyEncrypted);
  }
  return baseKey;
}

}  // namespace smb
