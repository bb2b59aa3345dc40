#include "platform/FileUrl.h"

#include <algorithm>
#include <cctype>

namespace kessa {
namespace {

// The parameter is unsigned because std::isalnum is undefined for the negative values that bytes
// from 0x80 up have where char is signed.
bool keptAsIs(unsigned char byte) {
  return std::isalnum(byte) != 0 || byte == '-' || byte == '.' || byte == '_' || byte == '~' ||
         byte == '/';
}

// Gives -1 for anything but a hexadecimal digit; parse() relies on the sign to refuse a malformed
// escape.
int hexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

std::string encoded(std::string_view path) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char character : path) {
    const auto byte = static_cast<unsigned char>(character);
    if (keptAsIs(byte)) {
      url += character;
    } else {
      // The high four bits come first: a space, 0x20, gives digits 2 and 0, so "%20".
      url += '%';
      url += kDigits[byte >> 4];
      url += kDigits[byte & 0x0f];
    }
  }
  return url;
}

}  // namespace

std::string FileUrl::ofFolder(const std::filesystem::path& folder) {
  std::string path = std::filesystem::absolute(folder).lexically_normal().string();
  // The test keeps the root as "/" and does not double a "/" that the normalized path kept.
  if (path.empty() || path.back() != '/') path += '/';
  return encoded(path);
}

std::string FileUrl::ofItem(const std::filesystem::path& item) {
  std::string path = std::filesystem::absolute(item).string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return encoded(path);
}

std::optional<std::filesystem::path> FileUrl::parse(std::string_view text) {
  constexpr std::string_view kScheme = "file://";
  if (!startsWithIgnoringCase(text, kScheme)) return std::nullopt;
  text.remove_prefix(kScheme.size());
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = text.substr(0, slash);
  constexpr std::string_view kLocalHost = "localhost";
  // With equal sizes the prefix test becomes a whole comparison, so "localhost2" is refused.
  if (!host.empty() &&
      !(host.size() == kLocalHost.size() && startsWithIgnoringCase(host, kLocalHost))) {
    return std::nullopt;
  }
  text.remove_prefix(slash);
  std::string path;
  for (std::size_t index = 0; index < text.size(); ++index) {
    const char character = text[index];
    if (character == '?' || character == '#') return std::nullopt;
    if (character != '%') {
      path += character;
      continue;
    }
    // Both digits must lie inside the text: "/a%4" has size 4 and its "%" at 2, and 2 + 2 >= 4
    // refuses it.
    if (index + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[index + 1]);
    const int low = hexValue(text[index + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    path += static_cast<char>(high * 16 + low);
    index += 2;
  }
  // Tested after decoding, since "%00" becomes a NUL only then.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return std::filesystem::path(path);
}

}  // namespace kessa
