/*
 * Turns a JSON value into compact text by walking it recursively and adding to one string. Both
 * write overloads use the same append template, so the two object types differ only in the order
 * their members are iterated. Member names take the same path as string values, and doubles go
 * through number. Any failure throws, which drops the local string, so a caller gets the whole
 * text or none.
 */
#include "KessaCore/journal/JsonWriter.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "platform/UnicodeText.h"

namespace kessa {
namespace {

void appendString(std::string& out, const std::string& text) {
  // Checked before the first byte is added, because the loop below copies bytes from 0x80 up
  // unchanged and would not notice a broken sequence.
  if (!UnicodeText::isValidUtf8(text)) {
    throw EncodingError("A JSON string is not valid UTF-8.");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '/':
        out += "\\/";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

template <class Value>
void append(std::string& out, const Value& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      out += "null";
      return;
    case nlohmann::json::value_t::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(value.template get<std::int64_t>());
      return;
    // Read in its own type, since a value above the signed maximum, such as 18446744073709551615,
    // would come out as -1 through int64.
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(value.template get<std::uint64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      out += JsonWriter::number(value.template get<double>());
      return;
    case nlohmann::json::value_t::string:
      appendString(out, value.template get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        append(out, item);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ',';
        first = false;
        appendString(out, key);
        out += ':';
        append(out, item);
      }
      out += '}';
      return;
    }
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      break;
  }
  throw EncodingError("The value has no JSON form.");
}

std::string spell(double value, std::chars_format format) {
  // Ample for what number asks for: at most 17 significant digits plus sign, point and either
  // leading zeros or an exponent, under 30 characters.
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, format);
  if (error != std::errc()) throw EncodingError("A number could not be written.");
  return std::string(buffer, end);
}

}  // namespace

std::string JsonWriter::write(const Json& value) {
  std::string out;
  append(out, value);
  return out;
}

std::string JsonWriter::write(const OrderedJson& value) {
  std::string out;
  append(out, value);
  return out;
}

std::string JsonWriter::number(double value) {
  if (!std::isfinite(value)) throw EncodingError("JSON cannot hold a number that is not finite.");
  // Zero is handled first because its magnitude is below 1e-4 and would get an exponent. -0.0 == 0
  // holds, so only signbit tells the two apart.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  const double magnitude = std::fabs(value);
  if (magnitude < 1e-4 || magnitude >= 1e16) return spell(value, std::chars_format::scientific);
  // Without a precision, to_chars gives the shortest digits that read back as the same double.
  std::string text = spell(value, std::chars_format::fixed);
  // Fixed notation writes 2.0 as "2"; the added ".0" keeps a double distinct from an integer in
  // the text.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace kessa
