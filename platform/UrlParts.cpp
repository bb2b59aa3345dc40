/*
 * Splits an absolute URL into its parts and builds URLs from text pieces. UrlParts::parse() first
 * refuses any text with a character or escape a URL cannot hold, then cuts one part after another
 * off a shrinking view, so each step searches only what the earlier ones left. Parts are copied as
 * written, with no escape decoded and no letter case changed. percentEncoded() escapes byte by
 * byte, while appendingPathComponent() joins without escaping, so a raw name has to be encoded
 * before it is appended.
 */
#include "platform/UrlParts.h"

#include <algorithm>

#include "platform/HexDigits.h"

namespace kessa {
namespace {

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return hexDigitValue(c) >= 0; }
bool isUnreserved(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Every character RFC 3986 lets a URL hold outside percent-escapes.
bool isUrlCharacter(char c) {
  return isUnreserved(c) ||
         std::string_view(":/?#[]@!$&'()*+,;=").find(c) != std::string_view::npos;
}

// A "%" must have two hexadecimal digits after it, inside the text: "%4" fails on the length check
// before text[i + 2] could be read past the end.
bool hasOnlyUrlCharacters(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size()) return false;
      if (!isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
      i += 2;
    } else if (!isUrlCharacter(text[i])) {
      return false;
    }
  }
  return true;
}

bool isScheme(std::string_view text) {
  if (text.empty() || !isAlpha(text.front())) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

std::optional<UrlParts> UrlParts::parse(std::string_view text) {
  if (!hasOnlyUrlCharacters(text)) return std::nullopt;
  UrlParts parts;

  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || !isScheme(text.substr(0, colon))) return std::nullopt;
  parts.scheme = std::string(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);

  // The fragment goes first because it may itself hold "?" and "/": "h/a#b?c" has the fragment
  // "b?c" and no query. The query is cut before the path for the same reason.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    parts.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) parts.path = std::string(rest.substr(slash));

  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    parts.userInfo = std::string(authority.substr(0, at));
    authority = authority.substr(at + 1);
  }
  // An IPv6 literal holds colons of its own; the port's colon follows its closing bracket.
  std::size_t portColon = std::string_view::npos;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::nullopt;
      portColon = close + 1;
    }
  } else {
    portColon = authority.find(':');
  }
  if (portColon != std::string_view::npos) {
    std::string_view port = authority.substr(portColon + 1);
    // An empty port passes all_of, so "host:" gives a present but empty port, while "host" gives
    // none. A second colon outside brackets fails here, as in "a:b:1".
    if (!std::all_of(port.begin(), port.end(), isDigit)) return std::nullopt;
    parts.port = std::string(port);
    authority = authority.substr(0, portColon);
  }
  if (authority.find_first_of("[]") != std::string_view::npos &&
      !(authority.starts_with('[') && authority.ends_with(']'))) {
    return std::nullopt;
  }
  parts.host = std::string(authority);
  return parts;
}

std::string UrlParts::bareHost() const {
  // The size check also keeps front() and back() from being called on an empty host.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

std::string percentEncoded(std::string_view text, std::string_view alsoKept) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (char c : text) {
    // Bytes from 0x80 up are escaped even if `alsoKept` holds them, so "é" becomes "%C3%A9". A "%"
    // is escaped too unless kept, so encoding twice turns "%20" into "%2520".
    if (isUnreserved(c) ||
        (static_cast<unsigned char>(c) < 0x80 && alsoKept.find(c) != std::string_view::npos)) {
      encoded += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      encoded += '%';
      encoded += kDigits[byte >> 4];
      encoded += kDigits[byte & 0x0F];
    }
  }
  return encoded;
}

std::string appendingPathComponent(std::string_view base, std::string_view component) {
  std::string url(base);
  if (!url.ends_with('/')) url += '/';
  url += component;
  return url;
}

}  // namespace kessa
