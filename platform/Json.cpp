/*
 * Wraps nlohmann-json's parser and writer so that their failures surface as DecodingError and
 * EncodingError.
 */
#include "platform/Json.h"

namespace kessa::json {

namespace detail {
void fail(const std::string& message) { throw DecodingError(message); }
}  // namespace detail

Json parse(std::string_view text) {
  // With exceptions off, bad input yields a discarded value, which differs from a parsed JSON
  // null.
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) throw DecodingError("the data is not valid JSON");
  return value;
}

Json parse(ByteView bytes) {
  return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string write(const Json& value) {
  try {
    return value.dump();
  } catch (const Json::exception& error) {
    throw EncodingError(error.what());
  }
}

}  // namespace kessa::json
