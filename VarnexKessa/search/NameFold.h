// The form in which file names are compared: case folded and with diacritics removed (canonical
// decomposition, non-spacing marks dropped), so that "Résumé" and "resume" match. Names that are
// ASCII take a fast path; text that is not UTF-8 is folded as far as ICU reads it. Stateless;
// safe for concurrent use.
#pragma once

#include <string>
#include <string_view>

namespace varnex {

class NameFold {
 public:
  static std::string of(std::string_view text);
};

}  // namespace varnex
