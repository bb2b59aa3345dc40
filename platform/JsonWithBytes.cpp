#include "platform/JsonWithBytes.h"

#include <stdexcept>
#include <string>

#include "platform/Base64.h"

namespace kessa {
namespace {

using Text = std::string_view;
constexpr std::size_t kNone = Text::npos;

bool isBlank(char character) {
  return character == ' ' || character == '\t' || character == '\n' || character == '\r';
}

std::size_t skipBlanks(Text text, std::size_t at) {
  while (at < text.size() && isBlank(text[at])) ++at;
  return at;
}

// The quote that ends the string whose content begins at `start`, or kNone. A quote is escaped
// exactly when an odd run of backslashes stands before it.
std::size_t closingQuote(Text text, std::size_t start) {
  for (std::size_t at = start;;) {
    const std::size_t quote = text.find('"', at);
    if (quote == kNone) return kNone;
    std::size_t slashes = 0;
    while (quote - slashes > start && text[quote - slashes - 1] == '\\') ++slashes;
    if (slashes % 2 == 0) return quote;
    at = quote + 1;
  }
}

struct Cut {
  std::size_t begin;  // the first character of the member's string content
  std::size_t end;    // its closing quote
};

// Where the string content of the top-level member `key` lies, when the text is an object whose
// top-level keys hold no escapes and name `key` once with a string value; none otherwise. Text
// that is not JSON may give anything: the parse of the rest refuses it just the same, as the
// characters before the cut are unchanged and cut and rest are read alike.
std::optional<Cut> memberString(Text text, Text key) {
  std::optional<Cut> found;
  int depth = 0;
  bool inObject = false;  // the top-level value is an object
  for (std::size_t at = 0; at < text.size();) {
    const char character = text[at];
    if (character == '"') {
      const std::size_t end = closingQuote(text, at + 1);
      if (end == kNone) return std::nullopt;
      const std::size_t next = skipBlanks(text, end + 1);
      const bool topKey = depth == 1 && inObject && next < text.size() && text[next] == ':';
      const Text name = text.substr(at + 1, end - at - 1);
      at = end + 1;
      if (!topKey) continue;
      if (name.find('\\') != kNone) return std::nullopt;  // may spell `key` in escapes
      if (name != key) continue;
      const std::size_t value = skipBlanks(text, next + 1);
      if (found || value >= text.size() || text[value] != '"') return std::nullopt;
      const std::size_t valueEnd = closingQuote(text, value + 1);
      if (valueEnd == kNone) return std::nullopt;
      found = Cut{value + 1, valueEnd};
      at = valueEnd + 1;
      continue;
    }
    if (character == '{' || character == '[') {
      if (depth == 0) inObject = character == '{';
      ++depth;
    } else if (character == '}' || character == ']') {
      if (--depth < 0) return std::nullopt;
    }
    ++at;
  }
  return found;
}

JsonWithBytes plainParse(Text text, Text key) {
  JsonWithBytes result{json::parse(text), std::nullopt, std::nullopt};
  if (!result.value.is_object()) return result;
  const auto member = result.value.find(key);
  if (member == result.value.end()) return result;
  if (!member->is_null()) {
    if (!member->is_string()) json::detail::fail("key \"" + std::string(key) + "\": not a string");
    result.bytes = decodeBase64(member->get_ref<const std::string&>());
    if (!result.bytes) json::detail::fail("key \"" + std::string(key) + "\": not base64");
  }
  result.value.erase(member);
  return result;
}

template <class Value>
std::string dumped(const Value& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& failure) {
    throw EncodingError(failure.what());
  }
}

void append(Bytes& into, Text text) { into.insert(into.end(), text.begin(), text.end()); }

template <class Value>
Bytes writeWith(const Value& value, Text key, ByteView bytes) {
  if (!value.is_object()) throw std::invalid_argument("JsonWithBytes::write: not an object");
  const auto kept = value.find(key);
  if (kept != value.end() && *kept != "") {
    throw std::invalid_argument("JsonWithBytes::write: the member's place is not \"\"");
  }
  const std::string written = dumped(value);
  const std::size_t encoded = (bytes.size() + 2) / 3 * 4;
  Bytes text;
  if (kept == value.end()) {
    // The object's text without its closing brace, then the member.
    const std::string name = dumped(nlohmann::json(std::string(key)));
    text.reserve(written.size() + name.size() + 4 + encoded);
    append(text, Text(written).substr(0, written.size() - 1));
    if (written != "{}") text.push_back(',');
    append(text, name);
    append(text, ":\"");
    appendBase64(bytes, text);
    append(text, "\"}");
    return text;
  }
  const std::optional<Cut> place = memberString(written, key);
  if (!place) {
    // A top-level key written with escapes: let the writer write it all.
    Value whole = value;
    whole[std::string(key)] = encodeBase64(bytes);
    return bytesOf(dumped(whole));
  }
  text.reserve(written.size() + encoded);
  append(text, Text(written).substr(0, place->begin));
  appendBase64(bytes, text);
  append(text, Text(written).substr(place->end));
  return text;
}

}  // namespace

Bytes JsonWithBytes::write(const Json& value, std::string_view key, ByteView bytes) {
  return writeWith(value, key, bytes);
}

Bytes JsonWithBytes::write(const nlohmann::ordered_json& value, std::string_view key,
                           ByteView bytes) {
  return writeWith(value, key, bytes);
}

JsonWithBytes JsonWithBytes::parse(ByteView bytes, std::string_view key) {
  return parse(bytes, key, {});
}

JsonWithBytes JsonWithBytes::parse(ByteView bytes, std::string_view key,
                                   std::span<std::uint8_t> into) {
  const Text text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::optional<Cut> cut = memberString(text, key);
  if (!cut) return plainParse(text, key);
  // Strict base64 holds no quote, backslash or control character, so as JSON the string means
  // its characters as they stand; anything else (escapes included) takes the plain road.
  const Text encoded = text.substr(cut->begin, cut->end - cut->begin);
  std::optional<Bytes> decoded;
  std::optional<std::size_t> placed;
  // No room at all is the plain reading, whose bytes always come back in `bytes`.
  if (!into.empty() && decodedBase64Length(encoded) <= into.size()) {
    placed = decodeBase64Into(encoded, into);
    if (!placed) return plainParse(text, key);
  } else {
    decoded = decodeBase64(encoded);
    if (!decoded) return plainParse(text, key);
  }
  std::string rest;
  rest.reserve(text.size() - (cut->end - cut->begin));
  rest.append(text.substr(0, cut->begin)).append(text.substr(cut->end));
  Json value;
  try {
    value = json::parse(rest);
  } catch (const DecodingError&) {
    return plainParse(text, key);  // refused there the same way, with the plain road's message
  }
  // What the cut leaves is the member as an empty string; anything else would be a fault of the
  // scan above, and the plain road answers rightly whatever it is.
  const auto member = value.is_object() ? value.find(key) : value.end();
  if (member == value.end() || *member != "") return plainParse(text, key);
  value.erase(member);
  return JsonWithBytes{std::move(value), std::move(decoded), placed};
}

}  // namespace kessa
