#include "KessaCore/journal/JournalPath.h"

#include <algorithm>

#include "platform/UnicodeText.h"

namespace kessa {

bool JournalPath::isValid(std::string_view path) {
  if (path.size() < 2 || path.front() != '/' || path.size() > kMaximumBytes) return false;
  // In UTF-8 the bytes below 0x20 stand only for the characters below U+0020.
  if (std::any_of(path.begin(), path.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    return false;
  }
  // No text is canonically equivalent to ".", ".." or "/" but themselves, so bytes decide.
  for (std::size_t begin = 1; begin <= path.size();) {
    const std::size_t slash = std::min(path.find('/', begin), path.size());
    const std::string_view component = path.substr(begin, slash - begin);
    if (component.empty() || component == "." || component == ".." ||
        component.size() > kMaximumComponentBytes) {
      return false;
    }
    begin = slash + 1;
  }
  return UnicodeText::isValidUtf8(path);
}

}  // namespace kessa
