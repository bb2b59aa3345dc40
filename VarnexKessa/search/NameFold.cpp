/*
 * Builds the comparison form of a name: plain ASCII is lowercased byte by byte, other text is
 * decomposed, stripped of its non-spacing marks and case folded through ICU.
 */
#include "VarnexKessa/search/NameFold.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace varnex {

std::string NameFold::of(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
    std::string folded(text);
    for (char& c : folded) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(source, status) : source;
  // If ICU fails, the undecomposed text goes on; marks that already stand as separate characters
  // are still dropped below.
  if (U_FAILURE(status)) decomposed = source;
  icu::UnicodeString bare;
  // Steps by code point: a character beyond U+FFFF takes two UTF-16 units, so i moves by 2 there
  // and by 1 elsewhere.
  for (std::int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
    i += U16_LENGTH(c);
  }
  bare.foldCase();
  std::string folded;
  bare.toUTF8String(folded);
  return folded;
}

}  // namespace varnex
