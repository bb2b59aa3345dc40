#include "native-smb/mount/NativeShareName.h"

#include <cctype>
#include <cstdint>
#include <vector>

namespace nativemount {
namespace {

struct Character {
  char32_t code = 0;
  std::string bytes;
};

// The characters of `text`; a byte that begins no valid sequence is one character of its own.
std::vector<Character> charactersOf(std::string_view text) {
  std::vector<Character> characters;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    bool valid = length > 0 && at + length <= text.size();
    char32_t code = length == 1   ? lead
                    : length == 2 ? (lead & 0x1F)
                    : length == 3 ? (lead & 0x0F)
                                  : (lead & 0x07);
    for (std::size_t next = 1; valid && next < length; ++next) {
      const auto byte = static_cast<std::uint8_t>(text[at + next]);
      valid = (byte >> 6) == 0x2;
      code = (code << 6) | (byte & 0x3F);
    }
    const std::size_t taken = valid ? length : 1;
    characters.push_back({valid ? code : 0xFFFD, std::string(text.substr(at, taken))});
    at += taken;
  }
  return characters;
}

bool isControl(char32_t code) { return code <= 0x1F || (code >= 0x7F && code <= 0x9F); }

bool isBlank(char32_t code) {
  return code == 0x20 || code == 0xA0 || code == 0x1680 || (code >= 0x2000 && code <= 0x200A) ||
         code == 0x2028 || code == 0x2029 || code == 0x202F || code == 0x205F || code == 0x3000;
}

bool isSafe(char32_t code) {
  return code < 0x80 && (std::isalnum(static_cast<int>(code)) != 0 || code == ' ' || code == '-' ||
                         code == '_' || code == '.');
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::string NativeShareName::of(std::string_view name) {
  std::vector<Character> characters = charactersOf(name);
  for (Character& character : characters) {
    if (character.code == '/' || character.code == '\\' || isControl(character.code)) {
      character = {'-', "-"};
    }
  }
  std::size_t begin = 0;
  std::size_t end = characters.size();
  while (begin < end && isBlank(characters[begin].code)) ++begin;
  while (end > begin && isBlank(characters[end - 1].code)) --end;
  std::string trimmed;
  for (std::size_t index = begin; index < end; ++index) trimmed += characters[index].bytes;

  std::string share = trimmed;
  if (trimmed.empty() || trimmed == "." || trimmed == "..") share = kFallback;
  if (upper(trimmed) == "IPC$") share = std::string(kFallback) + " - " + trimmed;

  std::string safe;
  for (const Character& character : charactersOf(share)) {
    safe += isSafe(character.code) ? character.bytes : "-";
  }
  return safe;
}

}  // namespace nativemount
