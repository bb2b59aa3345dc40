/*
 * Checks NTLMv2 sign-in from the server's side. NtlmChallenge writes the challenge message and
 * later verifies a client's answer against the nonce it holds; NtlmAuthenticate::parse reads that
 * answer from the wire. The verification tests fill in NtlmAuthenticate directly, so they do not
 * depend on parsing. A successful verify yields the session key and a failed one yields nothing.
 */
#include <gtest/gtest.h>

#include "native-smb/smb/signin/Crypto.h"
#include "native-smb/smb/signin/NtlmAuthenticate.h"
#include "native-smb/smb/signin/NtlmChallenge.h"
#include "native-smb/smb/wire/LittleEndian.h"
#include "native-smb/smb/wire/Utf16.h"
#include "tests/native-smb/smb/Hex.h"
#include "tests/support/ManualClock.h"

namespace smb {
namespace {

using testing::hex;
using testing::hexOf;

// The NTLMv2 example of the protocol documentation: user "User", domain "Domain", password
// "Password", server challenge 0123456789abcdef, client challenge aa..., time 0.
const NtlmChallenge::Nonce kNonce = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
// Version bytes 01 01 and six zeros, the time, the client challenge and four zeros. Then come the
// name pairs, each an id, a length and UTF-16 text: id 2 with 12 bytes for "Domain", id 1 with 12
// for "Server", and the end pair.
const char* const kBlob =
    "0101000000000000 0000000000000000 aaaaaaaaaaaaaaaa 00000000"
    "02000c0044006f006d00610069006e00 01000c00530065007200760065007200 00000000"
    "00000000";

// The NT key is MD4 over the password in UTF-16LE, without a terminator or any change of case.
kessa::Bytes ntKey(const char* password) { return Crypto::md4(utf16le(password)); }

NtlmAuthenticate exampleAuth() {
  NtlmAuthenticate auth;
  auth.user = "User";
  auth.domain = "Domain";
  // The response is the 16-byte proof followed by the blob it was computed over. The server has to
  // recompute the HMAC over its nonce and this blob as received.
  auth.ntResponse = hex("68cd0ab851e51c96aabc927bebef6a1c");
  appendBytes(auth.ntResponse, hex(kBlob));
  return auth;
}

NtlmChallenge exampleChallenge() {
  // The name here is "LUMA" while the blob says "Server". The proof still has to verify, since it
  // covers the blob and not the challenge message.
  return NtlmChallenge(kNonce, "LUMA", std::chrono::system_clock::time_point{});
}

TEST(NtlmTest, NtowfV2MatchesTheDocumentedExample) {
  EXPECT_EQ(hexOf(NtlmChallenge::ntowfv2("User", "Domain", ntKey("Password"))),
            "0c868a403bfd7a93a3001ef22ef02e3f");
  // Only the user name is upper-cased.
  EXPECT_EQ(NtlmChallenge::ntowfv2("user", "Domain", ntKey("Password")),
            NtlmChallenge::ntowfv2("USER", "Domain", ntKey("Password")));
  // The domain goes into the HMAC with its case unchanged, so "domain" gives another key.
  EXPECT_NE(NtlmChallenge::ntowfv2("User", "domain", ntKey("Password")),
            NtlmChallenge::ntowfv2("User", "Domain", ntKey("Password")));
}

TEST(NtlmTest, TheDocumentedProofVerifiesAndGivesItsSessionKeys) {
  NtlmAuthenticate auth = exampleAuth();
  // Without key exchange the session key is HMAC-MD5 of the 16-byte proof under the NTOWFv2 key.
  EXPECT_EQ(hexOf(exampleChallenge().verify(auth, ntKey("Password")).value()),
            "8de40ccadbc14a82f15cb0ad0de95ca3");

  // With key exchange the session key is the client's random key, carried under RC4.
  auth.flags = NtlmChallenge::kNegotiateKeyExchange;
  // Decrypting these 16 bytes with RC4 under the key checked above gives sixteen 0x55 bytes.
  auth.sessionKeyEncrypted = hex("c5dad2544fc9799094ce1ce90bc9d03e");
  EXPECT_EQ(hexOf(exampleChallenge().verify(auth, ntKey("Password")).value()),
            "55555555555555555555555555555555");
  // A key of any other length is ignored.
  auth.sessionKeyEncrypted.resize(15);
  // The key exchange flag is still set, but 15 bytes are no key, so the result is the first
  // session key again.
  EXPECT_EQ(hexOf(exampleChallenge().verify(auth, ntKey("Password")).value()),
            "8de40ccadbc14a82f15cb0ad0de95ca3");
}

TEST(NtlmTest, AFreshChallengeIsStampedWithTheClocksWallTime) {
  // A quarter of a second has an exact binary form, so it becomes exactly 250 milliseconds below.
  const kessa::testing::ManualClock clock(1'800'000'000.25);
  const NtlmChallenge fresh = NtlmChallenge::fresh("LUMA", clock);
  const std::chrono::system_clock::time_point then(std::chrono::milliseconds(1'800'000'000'250));
  // A fresh challenge picks its own nonce. Passing that nonce on leaves the timestamp as the only
  // thing that could differ, and the epoch in the next check shows that the message does depend on
  // it.
  EXPECT_EQ(fresh.message(), NtlmChallenge(fresh.nonce(), "LUMA", then).message());
  EXPECT_NE(fresh.message(), NtlmChallenge(fresh.nonce(), "LUMA", {}).message());
}

TEST(NtlmTest, AWrongPasswordNonceOrShortResponseFails) {
  const NtlmAuthenticate auth = exampleAuth();
  // Only the case of the first letter differs, and passwords are case-sensitive.
  EXPECT_FALSE(exampleChallenge().verify(auth, ntKey("password")));
  NtlmChallenge::Nonce other = kNonce;
  other[7] ^= 1;
  EXPECT_FALSE(NtlmChallenge(other, "LUMA", {}).verify(auth, ntKey("Password")));
  NtlmAuthenticate anonymous = auth;
  // One byte less than a proof, so there is nothing complete to compare.
  anonymous.ntResponse.resize(15);
  EXPECT_FALSE(exampleChallenge().verify(anonymous, ntKey("Password")));
}

TEST(NtlmTest, AResponseOfSixteenBytesIsTheMacOfTheNonceAlone) {
  NtlmAuthenticate auth;
  auth.user = "kessa";
  const kessa::Bytes key = NtlmChallenge::ntowfv2("kessa", "", ntKey("pw"));
  // With no blob after the proof, the HMAC input is the 8 nonce bytes alone. The domain is left
  // empty on both sides.
  auth.ntResponse = Crypto::hmacMd5(key, {kNonce});
  EXPECT_TRUE(exampleChallenge().verify(auth, ntKey("pw")));
}

TEST(NtlmTest, TheChallengeMessageNamesTheServerAndCarriesTheNonce) {
  const NtlmChallenge challenge = exampleChallenge();
  const kessa::Bytes& message = challenge.message();
  const kessa::Bytes name = utf16le("LUMA");
  // The fixed part takes 48 bytes and the name comes right after it. This check must stop the
  // test, because the reads below use fixed offsets.
  ASSERT_GE(message.size(), 48u + name.size());
  EXPECT_EQ(loadLittle<std::uint32_t>(message, 8), 2u);
  // A field descriptor holds the length at its start and the offset 4 bytes on: 12 and 16 for the
  // name, 40 and 44 for the target information.
  EXPECT_EQ(loadLittle<std::uint16_t>(message, 12), name.size());
  EXPECT_EQ(loadLittle<std::uint32_t>(message, 16), 48u);
  EXPECT_EQ(loadLittle<std::uint32_t>(message, 20), 0xE08A8215u);
  EXPECT_EQ(hexOf(kessa::ByteView(message).subspan(24, 8)), "0123456789abcdef");
  const std::uint16_t infoLength = loadLittle<std::uint16_t>(message, 40);
  EXPECT_EQ(loadLittle<std::uint32_t>(message, 44), 48u + name.size());
  // "LUMA" takes 8 bytes, so the information is 4 * 12 + 12 + 4 = 64 bytes and the message 48 + 8
  // + 64 = 120.
  EXPECT_EQ(message.size(), 48u + name.size() + infoLength);
  // Four name pairs, the timestamp pair, the end pair.
  EXPECT_EQ(infoLength, 4 * (4 + name.size()) + (4 + 8) + 4);
  EXPECT_EQ(hexOf(kessa::ByteView(message).last(4)), "00000000");
}

// Builds a third NTLM message from pairs of descriptor offset and value. The fixed part is 64
// bytes: the last descriptor starts at 52 and the flags fill 60 to 63.
kessa::Bytes authenticateMessage(const std::vector<std::pair<std::size_t, kessa::Bytes>>& fields) {
  kessa::Bytes message = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 3, 0, 0, 0};
  message.resize(64, 0);
  for (const auto& [at, value] : fields) {
    storeLittle(message, at, static_cast<std::uint16_t>(value.size()));
    // Taken before the value is appended, so the current size is where the value will start.
    storeLittle(message, at + 4, static_cast<std::uint32_t>(message.size()));
    appendBytes(message, value);
  }
  return message;
}

TEST(NtlmTest, ParsingReadsEveryFieldAndRefusesBadMessages) {
  // The descriptors are, in order, LM response, NT response, domain, user, workstation and
  // encrypted session key. The "Ü" makes sure that text is decoded from UTF-16 and not cut down to
  // ASCII.
  kessa::Bytes message = authenticateMessage({{12, hex("0102")},
                                              {20, hex("aabbcc")},
                                              {28, utf16le("Dom")},
                                              {36, utf16le("Üser")},
                                              {44, utf16le("WS")},
                                              {52, hex("ff")}});
  storeLittle<std::uint32_t>(message, 60, 0x40000000);
  const NtlmAuthenticate auth = NtlmAuthenticate::parse(message);
  EXPECT_EQ(auth.domain, "Dom");
  EXPECT_EQ(auth.user, "Üser");
  EXPECT_EQ(auth.workstation, "WS");
  EXPECT_EQ(hexOf(auth.lmResponse), "0102");
  EXPECT_EQ(hexOf(auth.ntResponse), "aabbcc");
  EXPECT_EQ(hexOf(auth.sessionKeyEncrypted), "ff");
  EXPECT_EQ(auth.flags, 0x40000000u);

  kessa::Bytes wrongType = message;
  // Byte 8 is the low byte of the message type, which must be 3.
  wrongType[8] = 1;
  kessa::Bytes pastTheEnd = message;
  // Offset 24 holds the position of the NT response. Its 3 bytes would start at the last byte of
  // the message and run 2 past the end.
  storeLittle<std::uint32_t>(pastTheEnd, 24, static_cast<std::uint32_t>(message.size() - 1));
  kessa::Bytes hugeOffset = message;
  // In 32 bits 0xFFFFFFFF + 3 wraps around to 2, so a bounds check that adds in that width would
  // let this field through.
  storeLittle<std::uint32_t>(hugeOffset, 24, 0xFFFFFFFF);
  const struct {
    const char* what;
    kessa::Bytes message;
    const char* text;
  } refused[] = {
      {"short", kessa::Bytes(message.begin(), message.begin() + 63), "smb: not an NTLM message"},
      {"wrong type", wrongType, "smb: not an NTLM message: expected the third message"},
      {"past the end", pastTheEnd,
       "smb: not an NTLM message: a field runs past the end of the message"},
      {"huge offset", hugeOffset,
       "smb: not an NTLM message: a field runs past the end of the message"},
  };
  for (const auto& one : refused) {
    try {
      NtlmAuthenticate::parse(one.message);
      // Reached only if parse returned without throwing.
      ADD_FAILURE() << one.what << " was accepted";
    } catch (const NtlmAuthenticate::NotNtlm& error) {
      EXPECT_STREQ(error.what(), one.text) << one.what;
    }
  }
}

}  // namespace
}  // namespace smb
