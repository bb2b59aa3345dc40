/*
 * Checks how a URL text is split into parts and how text is encoded or appended for use in one.
 * Refused text gives an empty result, so the tests assert the result before they read a part.
 */
#include <gtest/gtest.h>

#include "platform/UrlParts.h"

namespace kessa {
namespace {

TEST(UrlPartsTest, TellsEmptyPartsFromAbsentOnes) {
  auto plain = UrlParts::parse("https://example.com");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->scheme, "https");
  EXPECT_EQ(plain->host, "example.com");
  EXPECT_EQ(plain->path, "");
  EXPECT_FALSE(plain->userInfo || plain->port || plain->query || plain->fragment);

  // Every delimiter is written here with an empty part beside it, so user info, port, query and
  // fragment are present and empty; the URL above has no such delimiters and gives none.
  auto marked = UrlParts::parse("https://@example.com:/?#");
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->userInfo, "");
  EXPECT_EQ(marked->port, "");
  EXPECT_EQ(marked->path, "/");
  EXPECT_EQ(marked->query, "");
  EXPECT_EQ(marked->fragment, "");
}

TEST(UrlPartsTest, KeepsTheBracketsOfAnIpv6Host) {
  auto parts = UrlParts::parse("http://[::1]:8790/");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->host, "[::1]");
  EXPECT_EQ(parts->bareHost(), "::1");
  EXPECT_EQ(parts->port, "8790");
}

TEST(UrlPartsTest, RefusesWhatIsNoAbsoluteUrl) {
  // One bad part refuses the whole text: a port of "80x", an unclosed bracket, a "%" without two
  // hex digits.
  for (const char* text :
       {"", "example.com", "https:example.com", "1https://a", "https://a b", "https://a:80x",
        "https://[::1", "https://a]", "https://a/%zz", "https://a/\xC3\xA9", "https://a\n"}) {
    EXPECT_FALSE(UrlParts::parse(text)) << text;
  }
}

TEST(UrlPartsTest, PercentEncodesEveryByteButTheUnreservedOnes) {
  EXPECT_EQ(percentEncoded("a&b=c+d #%.txt"), "a%26b%3Dc%2Bd%20%23%25.txt");
  // Encoding goes byte by byte: C3 A9 is one letter in UTF-8 but gives two escapes.
  EXPECT_EQ(percentEncoded("AZaz09-._~/?\xC3\xA9"), "AZaz09-._~%2F%3F%C3%A9");
  // Characters a caller keeps, as a URL path segment keeps "$&+:=@"; never a non-ASCII byte.
  EXPECT_EQ(percentEncoded("a&b=c d@e\xC3\xA9/", "$&+:=@\xC3"), "a&b=c%20d@e%C3%A9%2F");
}

TEST(UrlPartsTest, AppendsOnePathComponent) {
  EXPECT_EQ(appendingPathComponent("https://a", "v1/rpc"), "https://a/v1/rpc");
  EXPECT_EQ(appendingPathComponent("https://a/", "v1/rpc"), "https://a/v1/rpc");
}

}  // namespace
}  // namespace kessa
