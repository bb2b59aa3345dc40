/*
 * Nests Der::element calls into SPNEGO blobs and checks which NTLM token Spnego::mechTokenOf takes
 * out of them, and whether it came wrapped. The server's own tokens and the length headers are
 * compared with bytes written out as hex, so a mistake shared by writer and reader still shows.
 * Refusals arrive as SpnegoError, whose text is compared whole.
 */
#include <gtest/gtest.h>

#include "native-smb/smb/signin/Der.h"
#include "native-smb/smb/signin/Spnego.h"
#include "native-smb/smb/signin/SpnegoError.h"
#include "tests/native-smb/smb/Hex.h"

namespace smb {
namespace {

using testing::hex;
using testing::hexOf;

// The NTLMSSP signature with its closing zero, then message type 1 as a little-endian 32-bit
// number: 12 bytes.
const kessa::Bytes kNtlm = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 1, 0, 0, 0};

// DER siblings simply follow one another, so an element with several members takes their encodings
// joined in order.
kessa::Bytes joined(std::initializer_list<kessa::ByteView> parts) {
  kessa::Bytes out;
  for (kessa::ByteView part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A NegTokenInit as clients send it: mechTypes, then mechToken, inside the application wrapper.
kessa::Bytes clientInit(kessa::ByteView token) {
  const kessa::Bytes mechTypes =
      Der::element(0xA0, Der::element(0x30, Der::element(0x06, hex("2b0601040182370202 0a"))));
  const kessa::Bytes mechToken = Der::element(0xA2, Der::element(0x04, token));
  return Der::element(
      0x60, joined({Der::element(0x06, hex("2b0601050502")),
                    Der::element(0xA0, Der::element(0x30, joined({mechTypes, mechToken})))}));
}

TEST(SpnegoTest, TheServerTokensAreTheStandardBytes) {
  // Lengths add up from the inside: the 10-byte mechanism identifier is 12 bytes with its header,
  // then 14, 16, 18 and 20 with each wrapper; the 8 bytes of the SPNEGO identifier make the outer
  // length 28, 0x1c.
  EXPECT_EQ(hexOf(Spnego::negTokenInitNtlm()),
            "601c06062b0601050502a0123010a00e300c060a2b06010401823702020a");
  EXPECT_EQ(hexOf(Spnego::negTokenRespAccept()), "a1073005a0030a0100");
  // State 1 means the exchange goes on, where the accept above sends 0; the challenge also names
  // the mechanism and carries its bytes under 0xA2.
  EXPECT_EQ(hexOf(Spnego::negTokenRespChallenge(hex("0102"))),
            "a11b3019a0030a0101a10c060a2b06010401823702020aa2040402"
            "0102");
}

TEST(SpnegoTest, TheNtlmTokenIsFoundRawInitOrResponse) {
  // A response carries its state before the token and names no mechanism, so the reader has to
  // step over 0xA0 to reach 0xA2.
  const kessa::Bytes resp = Der::element(
      0xA1, Der::element(0x30, joined({Der::element(0xA0, Der::element(0x0A, hex("01"))),
                                       Der::element(0xA2, Der::element(0x04, kNtlm))})));
  const struct {
    const char* what;
    kessa::Bytes blob;
    bool wrapped;
  } cases[] = {
      {"raw", kNtlm, false},
      {"init", clientInit(kNtlm), true},
      {"response", resp, true},
      {"init without the application wrapper",
       Der::element(0xA0, Der::element(0x30, Der::element(0xA2, Der::element(0x04, kNtlm)))), true},
  };
  for (const auto& one : cases) {
    const Spnego::Token token = Spnego::mechTokenOf(one.blob);
    EXPECT_EQ(token.ntlm, kNtlm) << one.what;
    EXPECT_EQ(token.wrapped, one.wrapped) << one.what;
  }
}

TEST(SpnegoTest, LongTokensUseTheLongerLengthForms) {
  // These sizes sit on both sides of each change of form: 127 fits one byte, 128 and 255 need
  // 0x81, 256 and 40000 need 0x82. The wrappers change earlier than the token: around 127 bytes,
  // the 0xA2 element already holds 129.
  for (std::size_t size : {127u, 128u, 255u, 256u, 40000u}) {
    kessa::Bytes token = kNtlm;
    token.resize(size, 0x5A);
    EXPECT_EQ(Spnego::mechTokenOf(clientInit(token)).ntlm, token) << size;
  }
  EXPECT_EQ(hexOf(Der::element(0x04, kessa::Bytes(128, 0))).substr(0, 6), "048180");
  EXPECT_EQ(hexOf(Der::element(0x04, kessa::Bytes(256, 0))).substr(0, 8), "04820100");
}

TEST(SpnegoTest, MalformedTokensAreRefusedWithTheirReason) {
  // Each refusal starts with this text; the empty blob gets it alone, the others add their reason
  // after a colon.
  const std::string common = SpnegoError::kText;
  const struct {
    const char* what;
    kessa::Bytes blob;
    std::string text;
  } cases[] = {
      {"empty", {}, common},
      {"indefinite length", hex("a08030"),
       common + ": a length of 0 bytes is not one this server reads"},
      {"four length bytes", hex("a0840000000130"),
       common + ": a length of 4 bytes is not one this server reads"},
      {"length past the end", hex("a00530"), common + ": a length runs past the end"},
      {"other mechanism", Der::element(0x60, Der::element(0x06, hex("2a864886f712010202"))),
       common + ": the mechanism is not SPNEGO"},
      {"unknown choice", hex("a30130"), common + ": tag 0xa3 is not one this server reads"},
      {"no sequence", hex("a0020401"), common + ": expected tag 0x30"},
      {"no token", Der::element(0xA0, Der::element(0x30, Der::element(0xA1, hex("0300")))),
       common + ": there is no token in it"},
      {"length missing", hex("a0"), common + ": expected tag 0xa0"},
  };
  for (const auto& one : cases) {
    try {
      Spnego::mechTokenOf(one.blob);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << one.what << " was accepted";
    } catch (const SpnegoError& error) {
      EXPECT_EQ(error.what(), one.text) << one.what;
    }
  }
}

TEST(SpnegoTest, LengthsAreReadInTheirThreeForms) {
  EXPECT_EQ(Der::readLength(hex("7f")).value, 127u);
  EXPECT_EQ(Der::readLength(hex("8180")).value, 128u);
  // The header is the 0x82 byte and the two length bytes it announces.
  EXPECT_EQ(Der::readLength(hex("820100")).headerBytes, 3u);
  EXPECT_EQ(Der::readLength(hex("83010000")).value, 65536u);
  // Two length bytes are announced but only one follows.
  EXPECT_THROW(Der::readLength(hex("8201")), SpnegoError);
  EXPECT_THROW(Der::readLength({}), SpnegoError);
}

}  // namespace
}  // namespace smb
