// Strict JSON decoding and plain encoding over nlohmann-json, with the rules every record of the
// system follows: unknown keys are ignored; a required key that is missing, null or of the wrong
// type fails the whole value; null reads as absent only for optionals; integers are range-checked;
// dates are numbers of seconds since 2001. Stateless; safe for concurrent use.
//
// A record type T takes part by offering `static T fromJson(const Json&)` and, when it is
// written, `Json toJson() const`.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Date.h"

namespace kessa {

using Json = nlohmann::json;

// The decoder's own failure: text that is not JSON, or a value that breaks the rules above.
class DecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The encoder's own failure: a value JSON cannot carry (text that is not valid UTF-8, a number
// that is not finite, binary data). Nothing was written or sent.
class EncodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace json {

// Parses one JSON document; throws DecodingError when `text` is not JSON.
Json parse(std::string_view text);
Json parse(ByteView bytes);

// The compact text of `value` (no blanks or line breaks); throws EncodingError, with the JSON
// library's message, when a string is not valid UTF-8.
std::string write(const Json& value);

template <class T>
T decode(const Json& value);

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class U>
struct IsVector<std::vector<U>> : std::true_type {};

template <class T>
struct IsStringMap : std::false_type {};
template <class U>
struct IsStringMap<std::map<std::string, U>> : std::true_type {};

[[noreturn]] void fail(const std::string& message);

template <class T>
T decodeInteger(const Json& value) {
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      fail("integer out of range");
    }
    return static_cast<T>(number);
  }
  if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    if constexpr (std::is_signed_v<T>) {
      if (number < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          number > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
        fail("integer out of range");
      }
    } else {
      if (number < 0) fail("integer out of range");
      if (static_cast<std::uint64_t>(number) > std::numeric_limits<T>::max()) {
        fail("integer out of range");
      }
    }
    return static_cast<T>(number);
  }
  if (value.is_number_float()) {
    // An integral value written with a fraction or exponent ("5.0", "1e3") is still an integer.
    double number = value.get<double>();
    if (std::trunc(number) != number) fail("expected an integer");
    // 2^digits is max() + 1 and exact as a double, unlike max() itself for 64-bit types.
    const double limit = std::ldexp(1.0, std::numeric_limits<T>::digits);
    const double lowest = std::is_signed_v<T> ? -limit : 0.0;
    if (number < lowest || number >= limit) fail("integer out of range");
    return static_cast<T>(number);
  }
  fail("expected an integer");
}

}  // namespace detail

// Decodes one value of type T, throwing DecodingError when it breaks the rules.
template <class T>
T decode(const Json& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) detail::fail("expected a string");
    return value.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) detail::fail("expected a Boolean");
    return value.get<bool>();
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!value.is_number()) detail::fail("expected a number");
    return value.get<T>();
  } else if constexpr (std::is_integral_v<T>) {
    return detail::decodeInteger<T>(value);
  } else if constexpr (std::is_same_v<T, Date>) {
    return Date{decode<double>(value)};
  } else if constexpr (detail::IsVector<T>::value) {
    if (!value.is_array()) detail::fail("expected an array");
    T items;
    items.reserve(value.size());
    for (const Json& item : value) items.push_back(decode<typename T::value_type>(item));
    return items;
  } else if constexpr (detail::IsStringMap<T>::value) {
    if (!value.is_object()) detail::fail("expected an object");
    T items;
    for (const auto& [key, item] : value.items()) {
      items.emplace(key, decode<typename T::mapped_type>(item));
    }
    return items;
  } else {
    if (!value.is_object()) detail::fail("expected an object");
    return T::fromJson(value);
  }
}

// The value under `key` of `object`; throws DecodingError when `object` is no object or the key
// is missing, null or malformed.
template <class T>
T required(const Json& object, std::string_view key) {
  if (!object.is_object()) detail::fail("expected an object");
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) {
    detail::fail("missing key \"" + std::string(key) + "\"");
  }
  try {
    return decode<T>(*found);
  } catch (const DecodingError& error) {
    detail::fail("key \"" + std::string(key) + "\": " + error.what());
  }
}

// The value under `key` of `object`, or none when the key is missing or null; throws
// DecodingError when the value is malformed.
template <class T>
std::optional<T> optional(const Json& object, std::string_view key) {
  if (!object.is_object()) detail::fail("expected an object");
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  try {
    return decode<T>(*found);
  } catch (const DecodingError& error) {
    detail::fail("key \"" + std::string(key) + "\": " + error.what());
  }
}

// Writes `value` under `key` only when present: absent optionals are left out, never null.
template <class T>
void putOptional(Json& object, const std::string& key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

inline Json encode(Date date) { return Json(date.sinceReferenceDate); }

}  // namespace json
}  // namespace kessa
