/*
 * Checks a proposed drive name and trims it. validated() has utf16Units() decode the raw bytes as
 * strict UTF-8 and count their UTF-16 units, then cuts blanks from both ends. The length is judged
 * before the cut, so surrounding spaces count towards the limit.
 */
#include "VarnexKessa/model/DriveName.h"

#include <cstdint>

namespace varnex {

namespace {

// The length in UTF-16 code units of UTF-8 `text`, or none when it is not UTF-8 or holds a
// scalar below U+0020.
std::optional<std::size_t> utf16Units(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::uint32_t scalar = 0;
    std::size_t length = 0;
    if (lead < 0x80) {
      scalar = lead, length = 1;
    } else if ((lead & 0xE0) == 0xC0) {
      scalar = lead & 0x1F, length = 2;
    } else if ((lead & 0xF0) == 0xE0) {
      scalar = lead & 0x0F, length = 3;
    } else if ((lead & 0xF8) == 0xF0) {
      scalar = lead & 0x07, length = 4;
    } else {
      return std::nullopt;
    }
    if (i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      // Each continuation byte adds six low bits: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 =
      // 0xE9.
      scalar = (scalar << 6) | (next & 0x3F);
    }
    // The least scalar for each sequence length, to refuse overlong forms: C0 80 decodes to 0,
    // below the 0x80 that two bytes need.
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (scalar < kLeast[length] || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
      return std::nullopt;
    }
    if (scalar < 0x20) return std::nullopt;
    // Scalars from U+10000 up take a surrogate pair, so 64 of them fill the 128 units.
    units += scalar >= 0x10000 ? 2 : 1;
    i += length;
  }
  return units;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::optional<std::string> DriveName::validated(std::string_view name) {
  const std::optional<std::size_t> units = utf16Units(name);
  if (!units || *units > kMostUnits) return std::nullopt;
  std::size_t begin = 0;
  std::size_t end = name.size();
  while (begin < end && isBlank(name[begin])) ++begin;
  while (end > begin && isBlank(name[end - 1])) --end;
  // Catches the empty name too, whose count of 0 passes the limit above.
  if (begin == end) return std::nullopt;
  return std::string(name.substr(begin, end - begin));
}

}  // namespace varnex
