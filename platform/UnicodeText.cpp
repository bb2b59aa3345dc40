/*
 * Trims, normalizes, compares, counts, repairs and maps UTF-8 text through ICU. Canonical
 * comparisons bring both sides to NFC, so an accented letter matches the plain letter followed by
 * a combining accent; when both texts are ASCII they compare the bytes directly. Ill-formed bytes
 * do not make the decoding loops throw: depending on the method they end the loop, are kept, or
 * become U+FFFD.
 */
#include "platform/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace kessa {
namespace {

bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The reference is to ICU's own shared instance, which stays valid and must not be deleted.
const icu::Normalizer2& nfcNormalizer() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || normalizer == nullptr) {
    throw std::runtime_error("Unicode normalization is not available.");
  }
  return *normalizer;
}

}  // namespace

// Takes whole code points off both ends, so U+00A0 and U+3000 go as a plain space does; an
// ill-formed sequence ends the trimming on its side. In a text of white space only, begin reaches
// end, the second loop is skipped and the result is empty.
std::string UnicodeText::trimmingBlanksAndNewlines(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  int32_t end = length;

  while (begin < end) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, end, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return std::string(
      text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

// Composes where it can: "e" with U+0301 (65 CC 81) becomes U+00E9 (C3 A9). Text that is not valid
// UTF-8 comes back byte for byte, so in the comparisons below it equals only itself.
std::string UnicodeText::nfc(std::string_view text) {
  // ASCII is its own NFC form; most paths take this road.
  if (isAscii(text) || !isValidUtf8(text)) return std::string(text);
  const icu::Normalizer2& normalizer = nfcNormalizer();
  const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  if (normalizer.isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return std::string(text);
  std::string result;
  icu::StringByteSink<std::string> sink(&result, static_cast<int32_t>(text.size()));
  // The check above may have left an error in status, and ICU calls do nothing when handed one.
  status = U_ZERO_ERROR;
  normalizer.normalizeUTF8(0, piece, sink, nullptr, status);
  if (U_FAILURE(status)) throw std::runtime_error("Unicode normalization failed.");
  return result;
}

bool UnicodeText::canonicallyEqual(std::string_view first, std::string_view second) {
  if (first == second) return true;
  if (isAscii(first) && isAscii(second)) return false;
  return nfc(first) == nfc(second);
}

// Gives equal exactly when canonicallyEqual() is true, so sorting and equality agree.
std::strong_ordering UnicodeText::canonicalOrder(std::string_view first, std::string_view second) {
  if (isAscii(first) && isAscii(second)) return first <=> second;
  // Byte order of UTF-8 is the order of the scalar values it encodes.
  return nfc(first) <=> nfc(second);
}

// Compares NFC bytes, so "e" is no prefix of "e" with U+0301, which composes to one code point.
bool UnicodeText::canonicallyStartsWith(std::string_view text, std::string_view prefix) {
  if (isAscii(text) && isAscii(prefix)) return text.starts_with(prefix);
  return std::string_view(nfc(text)).starts_with(nfc(prefix));
}

std::int64_t UnicodeText::graphemeCount(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) throw std::runtime_error("Unicode character breaks are not available.");
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) throw std::runtime_error("Unicode text could not be opened.");
  breaks->setText(utext, status);
  std::int64_t count = 0;
  if (U_SUCCESS(status)) {
    // first() stands at the start of the text and each next() moves to the end of one grapheme, so
    // "e" with U+0301 counts once and empty text gives 0.
    breaks->first();
    while (breaks->next() != icu::BreakIterator::DONE) ++count;
  }
  utext_close(utext);
  if (U_FAILURE(status)) throw std::runtime_error("Unicode character breaks failed.");
  return count;
}

// U8_NEXT yields a negative value for ill-formed sequences, overlong forms and encoded surrogates
// among them; empty text is valid.
bool UnicodeText::isValidUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int64_t>(text.size());
  for (int64_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string UnicodeText::repairingUtf8(std::string_view text) {
  if (isValidUtf8(text)) return std::string(text);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int64_t>(text.size());
  std::string result;
  // One bad byte grows to the three bytes of U+FFFD, hence the 2: 41 FF 42 becomes 41 EF BF BD 42.
  // With more of them the string grows as needed.
  result.reserve(text.size() + 2);
  for (int64_t i = 0; i < length;) {
    const int64_t start = i;
    UChar32 c;
    // U8_NEXT consumes one maximal ill-formed subpart at a time, the replacement unit Unicode
    // recommends.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      result += "\xEF\xBF\xBD";
    } else {
      result.append(
          text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return result;
}

namespace {

// `text` with every code point replaced by `map` of it (one code point for one); `ascii` maps
// an ASCII letter the same way without ICU, since most names take that road. Ill-formed bytes
// are kept as they stand.
template <class Map>
std::string mappedByCodePoint(std::string_view text, char (*ascii)(char), Map map) {
  if (isAscii(text)) {
    std::string mapped(text);
    for (char& c : mapped) c = ascii(c);
    return mapped;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  std::string result;
  result.reserve(text.size());
  int32_t index = 0;
  while (index < length) {
    const int32_t start = index;
    UChar32 c;
    U8_NEXT(bytes, index, length, c);
    if (c < 0) {
      result.append(
          text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(index - start)));
      continue;
    }
    // The mapped code point may differ in length: U+212A, three bytes, folds to the single byte
    // "k". The append macro checks no bounds, so the buffer has room for the longest encoding.
    std::uint8_t mapped[U8_MAX_LENGTH];
    int32_t written = 0;
    U8_APPEND_UNSAFE(mapped, written, map(c));
    result.append(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(written));
  }
  return result;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// Simple folding keeps one code point for one, so U+00DF stays itself instead of becoming "ss".
std::string UnicodeText::simpleCaseFolded(std::string_view text) {
  return mappedByCodePoint(text, asciiLower,
                           [](UChar32 c) { return u_foldCase(c, U_FOLD_CASE_DEFAULT); });
}

// u_toupper ignores the locale, so "i" gives "I" everywhere, as asciiUpper does.
std::string UnicodeText::simpleUpperCased(std::string_view text) {
  return mappedByCodePoint(text, asciiUpper, [](UChar32 c) { return u_toupper(c); });
}

// Puts one U+FFFD where repairingUtf8() would. The reservation suffices, since a code point takes
// at least one byte.
std::u32string UnicodeText::codePoints(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  std::u32string result;
  result.reserve(text.size());
  for (int32_t index = 0; index < length;) {
    UChar32 c;
    U8_NEXT(bytes, index, length, c);
    result.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return result;
}

}  // namespace kessa
