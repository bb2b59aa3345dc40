// What JsonWithBytes::parse must answer, read the plain way: the whole text through the JSON
// reader, then the member's string through the base64 reader. Kept apart from the code under
// test so that tests and the fuzz target compare the two. Stateless.
#pragma once

#include <string>
#include <string_view>

#include "platform/Base64.h"
#include "platform/JsonWithBytes.h"

namespace kessa::testing {

// The outcome of one reading, comparable: "refused", or the value's text and the bytes.
inline std::string outcomeOf(const JsonWithBytes& read) {
  return json::write(read.value) + " bytes " + (read.bytes ? textOf(*read.bytes) : "none");
}

inline std::string referenceOutcome(std::string_view text, std::string_view key) {
  try {
    Json value = json::parse(text);
    std::optional<Bytes> bytes;
    if (value.is_object()) {
      if (const auto member = value.find(key); member != value.end()) {
        if (!member->is_null()) {
          if (!member->is_string()) return "refused";
          bytes = decodeBase64(member->get_ref<const std::string&>());
          if (!bytes) return "refused";
        }
        value.erase(member);
      }
    }
    return outcomeOf(JsonWithBytes{std::move(value), std::move(bytes)});
  } catch (const DecodingError&) {
    return "refused";
  }
}

inline std::string fastOutcome(std::string_view text, std::string_view key) {
  try {
    return outcomeOf(JsonWithBytes::parse(
        ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), key));
  } catch (const DecodingError&) {
    return "refused";
  }
}

}  // namespace kessa::testing
