#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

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
      {"QUJDQU-DQUJD", std::nullopt},
      {"QUJD=UJDQUJD", std::nullopt},
      {"QU==QUJD", std::nullopt},
      {"QUJDQUJ\xc4", std::nullopt},
  };
  for (const auto& [text, decoded] : cases) {
    const std::optional<Bytes> bytes = decodeBase64(text);
    EXPECT_EQ(bytes ? std::optional<std::string>(textOf(*bytes)) : std::nullopt, decoded) << text;
    // Into a buffer of exactly the room, and of one byte less.
    const std::size_t room = decodedBase64Length(text);
    Bytes into(room + 1, '-');
    const std::optional<std::size_t> placed =
        decodeBase64Into(text, std::span<std::uint8_t>(into.data(), room));
    EXPECT_EQ(placed ? std::optional<std::string>(
                           textOf(Bytes(into.begin(), into.begin() + static_cast<long>(*placed))))
                     : std::nullopt,
              decoded)
        << text;
    EXPECT_EQ(into.back(), '-') << text << " wrote past its room";
    if (room > 0) {
      EXPECT_FALSE(decodeBase64Into(text, std::span<std::uint8_t>(into.data(), room - 1))) << text;
    }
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

// Every length up to a few groups and one of 1 MiB, against OpenSSL's encoder: the same text,
// appended as written alone, and read back to the same bytes.
TEST(Base64Test, AgreesWithOpenSslForEveryLength) {
  std::mt19937 random(1217);
  std::vector<std::size_t> lengths(64);
  for (std::size_t length = 0; length < lengths.size(); ++length) lengths[length] = length;
  lengths.push_back(std::size_t{1} << 20);
  for (const std::size_t length : lengths) {
    Bytes bytes(length);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    std::string expected((length + 2) / 3 * 4 + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()),
                                        bytes.data(), static_cast<int>(bytes.size()));
    expected.resize(static_cast<std::size_t>(written));
    ASSERT_EQ(encodeBase64(bytes), expected) << length;
    Bytes appended = bytesOf("{");
    appendBase64(bytes, appended);
    ASSERT_EQ(textOf(appended), "{" + expected) << length;
    ASSERT_EQ(decodeBase64(expected), bytes) << length;
  }
}

// One character outside the alphabet at any place of a text long enough for the wide loops,
// and every byte value that is not a digit: refused every time (but for a last "=").
TEST(Base64Test, RefusesAStrayCharacterAnywhere) {
  std::mt19937 random(512);
  Bytes bytes(150);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  const std::string text = encodeBase64(bytes);
  constexpr std::string_view kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int value = 0; value < 256; ++value) {
    const char stray = static_cast<char>(value);
    if (kDigits.find(stray) != std::string_view::npos) continue;
    // A last "=" is padding, which a text may end in.
    const std::size_t places = stray == '=' ? text.size() - 1 : text.size();
    for (std::size_t at = 0; at < places; ++at) {
      std::string edited = text;
      edited[at] = stray;
      ASSERT_EQ(decodeBase64(edited), std::nullopt) << "byte " << value << " at " << at;
    }
  }
}

}  // namespace
}  // namespace kessa
