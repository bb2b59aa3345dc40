#include <gtest/gtest.h>

#include "platform/Base64.h"

namespace kessa {
namespace {

TEST(Base64Test, DecodesStandardTextStrictly) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"", ""},
      {"aGVsbG8=", "hello"},
      {"aGk=", "hi"},
      {"YQ==", "a"},
      {"YWJj", "abc"},
      {"+/8=", "\xfb\xff"},
      {"aGk", std::nullopt},
      {"aGk==", std::nullopt},
      {"Y===", std::nullopt},
      {"====", std::nullopt},
      {"aG=k", std::nullopt},
      {"aG k", std::nullopt},
      {"aGk=\n", std::nullopt},
      {"-_8=", std::nullopt},
  };
  for (const auto& [text, decoded] : cases) {
    const std::optional<Bytes> bytes = decodeBase64(text);
    EXPECT_EQ(bytes ? std::optional<std::string>(textOf(*bytes)) : std::nullopt, decoded) << text;
  }
}

TEST(Base64Test, WritesPaddedTextThatReadsBack) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},        {"a", "YQ=="},         {"hi", "aGk="},
      {"abc", "YWJj"}, {"hello", "aGVsbG8="}, {"\xfb\xff", "+/8="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(encodeBase64(bytesOf(bytes)), text) << text;
    EXPECT_EQ(decodeBase64(text), bytesOf(bytes)) << text;
  }
}

}  // namespace
}  // namespace kessa
