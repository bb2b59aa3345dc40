// Decodes a remote procedure's reply into the form its caller expects: JSON null is accepted
// only where that form is std::optional, and gives none. Stateless; safe for concurrent use.
#pragma once

#include <optional>
#include <type_traits>

#include "platform/Bytes.h"
#include "platform/Json.h"

namespace kessa {

template <class T>
struct IsOptionalReply : std::false_type {};
template <class T>
struct IsOptionalReply<std::optional<T>> : std::true_type {};

// Throws DecodingError when `reply` is not JSON or not the JSON form of T.
template <class T>
T decodeProcedureReply(ByteView reply) {
  const Json value = json::parse(reply);
  if constexpr (IsOptionalReply<T>::value) {
    if (value.is_null()) return std::nullopt;
    return json::decode<typename T::value_type>(value);
  } else {
    return json::decode<T>(value);
  }
}

}  // namespace kessa
