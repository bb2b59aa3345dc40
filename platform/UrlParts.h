// The parts of an absolute URL as RFC 3986 splits it, each optional part marked present or absent
// (a "?" with nothing after it is an empty query, not an absent one), and the strict
// percent-encoding that requests use. Immutable value; the functions are safe for concurrent use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kessa {

struct UrlParts {
  std::string scheme;                   // as written
  std::optional<std::string> userInfo;  // present when the authority holds an "@"
  std::string host;                     // as written; an IPv6 literal keeps its brackets
  std::optional<std::string> port;      // present when a ":" follows the host
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The parts of `text`, or none when it is not an absolute URL with an authority ("//"), or
  // holds a character that no URL may hold (a blank, a control, a non-ASCII byte, a "%" not
  // followed by two hexadecimal digits), or has a port that is not all digits.
  static std::optional<UrlParts> parse(std::string_view text);

  // The host without the brackets of an IPv6 literal.
  std::string bareHost() const;
};

// `text` with every byte outside A-Z a-z 0-9 - . _ ~ (and the ASCII characters of `alsoKept`)
// written as %XX (upper-case digits), so that no byte of a name or value can end it or start
// another one.
std::string percentEncoded(std::string_view text, std::string_view alsoKept = {});

// `base` followed by "/" and `component`, with one "/" between them whether or not `base` ends
// with one.
std::string appendingPathComponent(std::string_view base, std::string_view component);

}  // namespace kessa
