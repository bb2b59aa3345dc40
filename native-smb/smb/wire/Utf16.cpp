/*
 * Converts in both directions one code point at a time, so that bad input costs a replacement
 * character and not the rest of the text. utf16le draws code points from nextCodePoint and writes
 * them with appendUnit; fromUtf16le pairs surrogates itself and writes through appendUtf8.
 */
#include "native-smb/smb/wire/Utf16.h"

#include <cstdint>

namespace smb {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at `text[i]` and moves `i` past it; an ill-formed byte is U+FFFD and
// one byte long.
char32_t nextCodePoint(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<std::uint8_t>(text[i]);
  std::size_t length = 0;
  char32_t value = 0;
  // The smallest value that needs this many bytes. Anything lower is an overlong spelling: C0 AF
  // gives 0x2F, below 0x80, and is refused instead of passing for "/".
  char32_t minimum = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  // Tested before the loop so that no continuation byte is read past the end. Only the lead byte
  // is consumed, so E2 82 at the end of the text gives two U+FFFD.
  if (i + length > text.size()) {
    ++i;
    return kReplacement;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<std::uint8_t>(text[i + k]);
    if ((next & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    value = (value << 6) | (next & 0x3F);
  }
  // The bit patterns alone still admit values above U+10FFFF (lead F5) and encoded surrogates (ED
  // A0 80 is 0xD800), which would come out as an unpaired UTF-16 unit.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += length;
  return value;
}

void appendUnit(kessa::Bytes& out, char32_t unit) {
  out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
  out.push_back(static_cast<std::uint8_t>((unit >> 8) & 0xFF));
}

void appendUtf8(std::string& out, char32_t value) {
  if (value < 0x80) {
    out += static_cast<char>(value);
  } else if (value < 0x800) {
    out += static_cast<char>(0xC0 | (value >> 6));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else if (value < 0x10000) {
    out += static_cast<char>(0xE0 | (value >> 12));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (value >> 18));
    out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  }
}

}  // namespace

kessa::Bytes utf16le(std::string_view text) {
  kessa::Bytes out;
  // Enough for any text: one to three bytes become one unit, four bytes become two.
  out.reserve(text.size() * 2);
  for (std::size_t i = 0; i < text.size();) {
    const char32_t value = nextCodePoint(text, i);
    if (value < 0x10000) {
      appendUnit(out, value);
    } else {
      // U+1F600 less 0x10000 is 0xF600: its upper bits 0x3D give D83D, its low ten bits 0x200 give
      // DE00.
      appendUnit(out, 0xD800 + ((value - 0x10000) >> 10));
      appendUnit(out, 0xDC00 + ((value - 0x10000) & 0x3FF));
    }
  }
  return out;
}

std::string fromUtf16le(kessa::ByteView bytes) {
  if (bytes.size() % 2 != 0) return {};
  std::string out;
  out.reserve(bytes.size());
  const std::size_t units = bytes.size() / 2;
  auto unitAt = [&](std::size_t k) -> char32_t { return bytes[2 * k] | (bytes[2 * k + 1] << 8); };
  for (std::size_t k = 0; k < units; ++k) {
    const char32_t unit = unitAt(k);
    if (unit >= 0xD800 && unit <= 0xDBFF && k + 1 < units) {
      const char32_t low = unitAt(k + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        // Skips the low half just used; the loop's own step passes the high half.
        ++k;
        continue;
      }
    }
    // A high surrogate without its partner is replaced alone; the unit after it is decoded in its
    // own right next round.
    appendUtf8(out, (unit >= 0xD800 && unit <= 0xDFFF) ? kReplacement : unit);
  }
  return out;
}

}  // namespace smb
