/*
 * Translates attribute names to stream names and back, one Unicode scalar at a time. Both
 * directions share mapScalars(), which walks the UTF-8 text and passes each scalar to a mapping
 * function, and both read the same table, where a character's index is its offset from
 * kSpecialBase.
 */
#include "KessaCore/drive/NativeStreamName.h"

#include <unicode/utf8.h>

#include <array>
#include <cstdint>

namespace kessa {
namespace {

// Stored in stream names that clients keep: never change the order.
constexpr std::array<char32_t, 10> kSpecial = {U'"', U'*',  U':', U'<', U'>',
                                               U'?', U'\\', U'|', U' ', U'.'};
constexpr char32_t kPrivateBase = 0xF000;
constexpr char32_t kSpecialBase = 0xF020;

// Calls `map(value, last)` for every scalar of `text` and appends what it answers; bytes that
// are not UTF-8 are copied as they are.
template <class Map>
std::string mapScalars(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t at = 0; at < length;) {
    const std::int32_t start = at;
    UChar32 value = 0;
    U8_NEXT(text.data(), at, length, value);
    // U8_NEXT answers a negative value for an ill-formed sequence and has already moved past it,
    // so the loop still advances.
    if (value < 0) {
      out.append(text.substr(start, at - start));
      continue;
    }
    char encoded[U8_MAX_LENGTH];
    std::int32_t size = 0;
    // The macro checks no bounds; U8_MAX_LENGTH bytes hold any one scalar.
    U8_APPEND_UNSAFE(encoded, size, map(static_cast<char32_t>(value), at == length));
    out.append(encoded, size);
  }
  return out;
}

}  // namespace

std::string NativeStreamName::encode(std::string_view attribute) {
  return mapScalars(attribute, [](char32_t value, bool last) -> char32_t {
    if (value >= 0x01 && value <= 0x1F) return value + kPrivateBase;
    // Only the first eight entries are replaced everywhere; blank and '.' follow below, at the end
    // only. So "a.b:." keeps its first '.', while ':' becomes U+F022 and the last '.' U+F029.
    for (std::size_t i = 0; i < 8; ++i) {
      if (value == kSpecial[i]) return kSpecialBase + static_cast<char32_t>(i);
    }
    if (last && value == U' ') return kSpecialBase + 8;
    if (last && value == U'.') return kSpecialBase + 9;
    return value;
  });
}

std::string NativeStreamName::decode(std::string_view stream) {
  return mapScalars(stream, [](char32_t value, bool) -> char32_t {
    // U+F000 is left alone, so decoding never produces a NUL from it.
    if (value >= kPrivateBase + 0x01 && value <= kPrivateBase + 0x1F) return value - kPrivateBase;
    if (value >= kSpecialBase && value < kSpecialBase + kSpecial.size()) {
      return kSpecial[value - kSpecialBase];
    }
    return value;
  });
}

}  // namespace kessa
