/*
 * Checks the hash, MAC, cipher and key derivation functions that sign-in and signing rest on. Most
 * cases compare with published answers written in hex; the key derivation is instead rebuilt from
 * Crypto::hmacSha256, so it relies on that function's own test.
 */
#include <gtest/gtest.h>

#include "native-smb/smb/signin/Crypto.h"
#include "platform/Bytes.h"
#include "tests/native-smb/smb/Hex.h"

namespace smb {
namespace {

using testing::hex;
using testing::hexOf;

TEST(CryptoTest, Md4MatchesTheReferenceSuite) {
  // The last two inputs need two 64-byte blocks. The 62 characters fit in one, but not with the
  // padding byte and the 8-byte length that MD4 appends.
  const struct {
    const char* input;
    const char* digest;
  } cases[] = {
      {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
      {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {"message digest", "d9130a8164549fe818874806e1c7014b"},
      {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "043f8582f241db351ce627e153e7f0e4"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "e33b4ddc9c38f2199c3e7b164fcc0536"},
  };
  for (const auto& one : cases) {
    EXPECT_EQ(hexOf(Crypto::md4(kessa::bytesOf(one.input))), one.digest) << one.input;
  }
}

TEST(CryptoTest, AesCmacMatchesTheReferenceExamples) {
  const kessa::Bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c");
  const kessa::Bytes message =
      hex("6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
          "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
  // The MACs cover prefixes of one 64-byte message. The lengths matter because CMAC mixes a
  // different subkey into the last block when it had to be padded, and an empty message still
  // counts as one padded block.
  const struct {
    std::size_t length;
    const char* mac;
  } cases[] = {
      {0, "bb1d6929e95937287fa37d129b756746"},   // one padded block
      {16, "070a16b46b4d4144f79bdd9dd04a287c"},  // one whole block
      {40, "dfa66747de9ae63030ca32611497c827"},  // a partial last block
      {64, "51f0bebf7e3b9d92fc49741779363cfe"},  // whole blocks only
  };
  for (const auto& one : cases) {
    EXPECT_EQ(hexOf(Crypto::aesCmac(key, kessa::ByteView(message).first(one.length))), one.mac)
        << one.length << " bytes";
  }
}

TEST(CryptoTest, HmacMd5AndRc4MatchKnownAnswers) {
  // The message comes in two parts, and the answer is that of "Hi There" in one piece, so the
  // parts must be joined without any separator.
  EXPECT_EQ(hexOf(Crypto::hmacMd5(hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"),
                                  {kessa::bytesOf("Hi "), kessa::bytesOf("There")})),
            "9294727a3638bb1c13f48ef8158bfc9d");
  EXPECT_EQ(hexOf(Crypto::rc4(kessa::bytesOf("Key"), kessa::bytesOf("Plaintext"))),
            "bbf316e8d940af0ad3");
}

TEST(CryptoTest, HmacSha256MatchesAKnownAnswer) {
  EXPECT_EQ(hexOf(Crypto::hmacSha256(hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"),
                                     {kessa::bytesOf("Hi There")})),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
}

TEST(CryptoTest, KeyDerivationIsOneHmacOverCounterLabelContextAndLength) {
  // The derivation written out by hand: HMAC-SHA256 of 00000001, label, 00, context, 00000080.
  const kessa::Bytes key = hex("000102030405060708090a0b0c0d0e0f");
  // The explicit lengths keep the trailing zero, which a view made from a plain C string would
  // lose: 11 + 1 and 7 + 1 bytes.
  const kessa::Bytes label = kessa::bytesOf(std::string_view("SMB2AESCMAC\0", 12));
  const kessa::Bytes context = kessa::bytesOf(std::string_view("SmbSign\0", 8));
  kessa::Bytes expected =
      Crypto::hmacSha256(key, {hex("00000001"), label, hex("00"), context, hex("00000080")});
  // The length field 0x80 asks for 128 bits, so the first 16 of the 32 HMAC bytes are the key.
  expected.resize(16);
  EXPECT_EQ(hexOf(Crypto::kdfCounterSha256(key, label, context)), hexOf(expected));
}

}  // namespace
}  // namespace smb
