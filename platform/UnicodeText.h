// Unicode text operations on UTF-8 strings, through ICU. Stateless; safe for concurrent use.
#pragma once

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

  // True when `text` is well-formed UTF-8 (no surrogates, overlong forms or stray bytes).
  static bool isValidUtf8(std::string_view text);

  // `text` with each ill-formed UTF-8 sequence replaced by U+FFFD; valid text is unchanged.
  static std::string repairingUtf8(std::string_view text);
};

}  // namespace kessa
