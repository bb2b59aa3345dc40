// Unicode text operations on UTF-8 strings, through ICU. Texts of the system (paths, names, ids,
// kinds) are equal when canonically equivalent and are ordered by their NFC form's scalar values,
// which is plain byte order for ASCII; letter case always counts. Bytes that are not valid UTF-8
// are never normalised: such a text stands for itself, byte for byte. Stateless; safe for
// concurrent use.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace kessa {

class UnicodeText {
 public:
  // `text` without leading and trailing blanks and line breaks: every code point with the
  // Unicode White_Space property (so also U+00A0, U+2028, U+3000). Bytes that are not valid
  // UTF-8 count as non-blank.
  static std::string trimmingBlanksAndNewlines(std::string_view text);

  // The canonical composition (NFC) of `text`; `text` unchanged when it is not valid UTF-8.
  // Throws std::runtime_error only when ICU's normaliser cannot be loaded.
  static std::string nfc(std::string_view text);

  // True when the two texts are canonically equivalent (equal after NFC).
  static bool canonicallyEqual(std::string_view first, std::string_view second);

  // The order of the NFC forms' UTF-8 bytes, which is the order of their scalar values.
  static std::strong_ordering canonicalOrder(std::string_view first, std::string_view second);

  // True when `text` begins with `prefix` once both are in NFC. Meant for prefixes that end at a
  // boundary no mark can attach to, such as a path prefix ending in "/".
  static bool canonicallyStartsWith(std::string_view text, std::string_view prefix);

  // User-perceived characters (extended grapheme clusters) in `text`; each ill-formed UTF-8
  // sequence counts as one character. Throws std::runtime_error only when ICU's break rules
  // cannot be loaded.
  static std::int64_t graphemeCount(std::string_view text);

  // True when `text` is well-formed UTF-8 (no surrogates, overlong forms or stray bytes).
  static bool isValidUtf8(std::string_view text);

  // `text` with each ill-formed UTF-8 sequence replaced by U+FFFD; valid text is unchanged.
  static std::string repairingUtf8(std::string_view text);

  // `text` with every code point replaced by its simple case folding (one code point for one:
  // "Straße" folds to "straße", not "strasse"), for names compared without letter case. Bytes
  // that are not valid UTF-8 are kept as they stand.
  static std::string simpleCaseFolded(std::string_view text);

  // `text` with every code point replaced by its simple upper-case mapping (one code point for
  // one: "straße" becomes "STRAßE"), for names ordered or matched without letter case. Bytes
  // that are not valid UTF-8 are kept as they stand.
  static std::string simpleUpperCased(std::string_view text);

  // The code points of `text`; each ill-formed UTF-8 sequence counts as one U+FFFD.
  static std::u32string codePoints(std::string_view text);
};

}  // namespace kessa
