/*
 * Turns a drive's display name into a share name drawn from a small ASCII set, through steps whose
 * order matters. The name is decoded to code points, separators and controls are replaced, blanks
 * are trimmed, reserved or empty results are swapped for the fallback, and a last filter covers
 * whatever remains. The helpers keep no state.
 */
#include "native-smb/mount/NativeShareName.h"

#include <cctype>
#include <cstdint>

#include "platform/UnicodeText.h"

namespace nativemount {
namespace {

bool isControl(char32_t code) { return code <= 0x1F || (code >= 0x7F && code <= 0x9F); }

bool isBlank(char32_t code) {
  return code == 0x20 || code == 0xA0 || code == 0x1680 || (code >= 0x2000 && code <= 0x200A) ||
         code == 0x2028 || code == 0x2029 || code == 0x202F || code == 0x205F || code == 0x3000;
}

// The range test comes first because std::isalnum is defined only for EOF and values an unsigned
// char can hold.
bool isSafe(char32_t code) {
  return code < 0x80 && (std::isalnum(static_cast<int>(code)) != 0 || code == ' ' || code == '-' ||
                         code == '_' || code == '.');
}

std::u32string ascii(std::string_view text) { return {text.begin(), text.end()}; }

bool isIpc(const std::u32string& text) {
  if (text.size() != 4) return false;
  std::u32string upper = text;
  for (char32_t& code : upper) {
    if (code >= 'a' && code <= 'z') code -= 'a' - 'A';
  }
  return upper == U"IPC$";
}

}  // namespace

std::string NativeShareName::of(std::string_view name) {
  // A strict decoder: overlong forms and stray bytes come out as U+FFFD, never as the ASCII they
  // would spell, so they cannot pass as "." or ".." below.
  std::u32string characters = kessa::UnicodeText::codePoints(name);
  // Controls are replaced before trimming, so a leading tab stays as "-" while a leading space is
  // dropped.
  for (char32_t& code : characters) {
    if (code == '/' || code == '\\' || isControl(code)) code = '-';
  }
  std::size_t begin = 0;
  std::size_t end = characters.size();
  while (begin < end && isBlank(characters[begin])) ++begin;
  while (end > begin && isBlank(characters[end - 1])) --end;
  const std::u32string trimmed = characters.substr(begin, end - begin);

  std::u32string share = trimmed;
  if (trimmed.empty() || trimmed == U"." || trimmed == U"..") share = ascii(kFallback);
  if (isIpc(trimmed)) share = ascii(kFallback) + U" - " + trimmed;

  std::string safe;
  // The "$" falls to this filter too: "ipc$" leaves as kFallback followed by " - ipc-".
  for (const char32_t code : share) safe += isSafe(code) ? static_cast<char>(code) : '-';
  return safe;
}

}  // namespace nativemount
