// What JsonWithBytes::parse must answer, read the plain way: the whole text through the JSON
// reader, then the member's string through the base64 reader; and what JsonWithBytes::write must
// write, the JSON writer's text. Kept apart from the code under test so that tests and the fuzz
// target compare the two. Stateless.
#pragma once

#include <algorithm>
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
    return outcomeOf(JsonWithBytes{std::move(value), std::move(bytes), std::nullopt});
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

// The reading into a buffer of `room` bytes, in outcomeOf's form: the bytes placed in the buffer
// count as the bytes read, so it must equal referenceOutcome whatever the room.
inline std::string placedOutcome(std::string_view text, std::string_view key, std::size_t room) {
  try {
    Bytes into(room);
    JsonWithBytes read = JsonWithBytes::parse(
        ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), key, into);
    if (read.placed) {
      if (read.bytes || *read.placed > room) return "placed and kept";
      read.bytes = Bytes(into.begin(), into.begin() + static_cast<std::ptrdiff_t>(*read.placed));
    }
    return outcomeOf(read);
  } catch (const DecodingError&) {
    return "refused";
  }
}

// What JsonWithBytes::write gets wrong for the object `value` and `bytes` in member `key`, or ""
// when nothing: with a place kept for the member the text must be the JSON writer's, byte for
// byte; with the member left out it must read back as the same value and bytes.
inline std::string writeDisagreement(const Json& value, std::string_view key, ByteView bytes) {
  const std::string name(key);
  Json without = value;
  without.erase(name);
  Json placed = without;
  placed[name] = "";
  Json whole = without;
  whole[name] = encodeBase64(bytes);
  const std::string spliced = textOf(JsonWithBytes::write(placed, key, bytes));
  if (spliced != json::write(whole)) return "placed: " + spliced;
  const Bytes appended = JsonWithBytes::write(without, key, bytes);
  const JsonWithBytes back = JsonWithBytes::parse(appended, key);
  if (back.value != without || !back.bytes || !std::ranges::equal(*back.bytes, bytes)) {
    return "appended: " + textOf(appended);
  }
  return "";
}

}  // namespace kessa::testing
