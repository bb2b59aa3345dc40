// A JSON object that carries bytes as a long base64 string in one top-level member (the mount
// channel's "bytes"), read as json::parse and decodeBase64 would read it and written as
// json::write and encodeBase64 would write it, but without running the JSON reader's or writer's
// character-by-character string scan over the base64 text, which costs far more than the coding
// itself. Stateless; safe for concurrent use.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/Bytes.h"
#include "platform/Json.h"

namespace kessa {

struct JsonWithBytes {
  // The parsed value without the member: exactly json::parse(text) with `key` erased when the
  // value is an object.
  Json value;
  // The decoded base64 of the member; none when it is missing or null (or the value is no object).
  std::optional<Bytes> bytes;

  // Reads `text`. Throws DecodingError when `text` is not JSON (as json::parse), and when the
  // member `key` is neither missing nor null and not a string of strict base64 (decodeBase64).
  //
  // The base64 text is cut out of `text` before the rest is parsed only when that cannot change
  // the outcome: the value is an object whose top-level keys are written without escapes, `key`
  // is one of them exactly once, and its value is a string of strict base64 (which needs no
  // escapes). Any other text takes the plain road, json::parse of the whole.
  static JsonWithBytes parse(ByteView text, std::string_view key);

  // As parse(text, key), but where the member's base64 is cut out of the text (the fast road
  // above) and its bytes fit in a non-empty `into`, they are decoded straight into the front of
  // `into`: `bytes` is then none and `placed` holds their count. Otherwise `placed` is none and
  // `bytes` is as parse() gives it. `into` may hold anything after a failure. Throws as parse().
  static JsonWithBytes parse(ByteView text, std::string_view key, std::span<std::uint8_t> into);
  // The number of bytes parse(text, key, into) decoded into `into`; none when it did not.
  std::optional<std::size_t> placed;

  // The compact text of `value` with the member `key` holding the base64 of `bytes`: exactly
  // what the JSON writer gives for `value` with that member set to that text. The member stands
  // where `value` holds `key` as an empty string (a place kept for it, so that an ordered
  // object's members keep their order around it), and last when `value` does not hold `key`.
  // The base64 is spliced into the writer's text; a key the writer escapes takes the plain road.
  // Throws EncodingError for a text in `value` that is not valid UTF-8, and
  // std::invalid_argument when `value` is no object or holds `key` as anything but "".
  static Bytes write(const Json& value, std::string_view key, ByteView bytes);
  static Bytes write(const nlohmann::ordered_json& value, std::string_view key, ByteView bytes);
};

}  // namespace kessa
