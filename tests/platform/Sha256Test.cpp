/*
 * Checks digests against known values, then uses the one-shot hash as the reference for joined and
 * streamed input.
 */
#include <gtest/gtest.h>

#include "platform/Sha256.h"

namespace kessa {
namespace {

TEST(Sha256Test, KnownDigestsInLowercaseHex) {
  EXPECT_EQ(Sha256::hex(std::string_view("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256::hex(std::string_view("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256Test, JoinedTextsAreSeparatedByOneNulByte) {
  // The explicit length 3 keeps the NUL and the b; without it the view would end after "a".
  EXPECT_EQ(Sha256::hexJoined("a", "b"), Sha256::hex(std::string_view("a\0b", 3)));
  // Without a separator both pairs would hash the same "ab".
  EXPECT_NE(Sha256::hexJoined("ab", ""), Sha256::hexJoined("a", "b"));
}

TEST(Sha256Test, StreamingEqualsOneShot) {
  Sha256 hash;
  hash.update(std::string_view("hello "));
  hash.update(bytesOf("world"));
  EXPECT_EQ(hash.finishHex(), Sha256::hex(std::string_view("hello world")));
}

TEST(Sha256Test, RecognisesOnlyTheWrittenDigestForm) {
  const std::string digest = Sha256::hex(std::string_view("abc"));
  EXPECT_TRUE(Sha256::isHexDigest(digest));
  std::string upper = digest;
  // The digest starts with "ba", so this changes only the case of a valid digit.
  upper[1] = 'A';
  for (const std::string& text : {digest.substr(1), digest + "0", upper, digest.substr(1) + "g"}) {
    EXPECT_FALSE(Sha256::isHexDigest(text)) << text;
  }
}

}  // namespace
}  // namespace kessa
