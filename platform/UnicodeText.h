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
};

}  // namespace kessa
