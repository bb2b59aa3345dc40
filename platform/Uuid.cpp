/*
 * Makes, reads and writes a 16-octet identifier. Uuid::random() fills the octets from two 64-bit
 * words and then sets the version and variant bits, while parse() and text() convert from and to
 * the 36-character form, so parsing what text() wrote gives the same octets.
 */
#include "platform/Uuid.h"

#include <limits>

#include "platform/HexDigits.h"

namespace kessa {
namespace {

constexpr std::size_t kTextLength = 36;

bool isDashPosition(std::size_t index) {
  return index == 8 || index == 13 || index == 18 || index == 23;
}

}  // namespace

Uuid Uuid::random(RandomSource& source) {
  Octets octets{};
  for (std::size_t half = 0; half < 2; ++half) {
    std::uint64_t word = source.uniform(std::numeric_limits<std::uint64_t>::max());
    for (std::size_t index = 8; index-- > 0; word >>= 8) {
      octets[half * 8 + index] = static_cast<std::uint8_t>(word & 0xff);
    }
  }
  // These bits are set after the fill, which would overwrite them: 0xAB becomes 0x4B here, and
  // 0xFF becomes 0xBF below.
  octets[6] = static_cast<std::uint8_t>((octets[6] & 0x0f) | 0x40);  // version 4
  octets[8] = static_cast<std::uint8_t>((octets[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return Uuid(octets);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != kTextLength) return std::nullopt;
  Octets octets{};
  std::size_t nibble = 0;
  for (std::size_t index = 0; index < kTextLength; ++index) {
    if (isDashPosition(index)) {
      if (text[index] != '-') return std::nullopt;
      continue;
    }
    int value = hexDigitValue(text[index]);
    if (value < 0) return std::nullopt;
    // The even nibble is the high half, so "E6" gives 0xE0, then 0xE6.
    octets[nibble / 2] =
        static_cast<std::uint8_t>(octets[nibble / 2] | (nibble % 2 == 0 ? value << 4 : value));
    ++nibble;
  }
  return Uuid(octets);
}

std::string Uuid::text() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(kTextLength);
  for (std::size_t index = 0; index < octets_.size(); ++index) {
    if (index == 4 || index == 6 || index == 8 || index == 10) text.push_back('-');
    text.push_back(kDigits[octets_[index] >> 4]);
    text.push_back(kDigits[octets_[index] & 0x0f]);
  }
  return text;
}

}  // namespace kessa
