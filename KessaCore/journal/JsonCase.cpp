/*
 * Tags a value with its case by name: make builds the one-member object and select finds it again.
 */
#include "KessaCore/journal/JsonCase.h"

#include <optional>
#include <string>

namespace kessa {

JsonCase::Selected JsonCase::select(const Json& object, std::span<const std::string_view> names) {
  if (!object.is_object()) throw DecodingError("expected an object");
  std::optional<std::size_t> found;
  const Json* value = nullptr;
  std::size_t index = 0;
  for (std::string_view name : names) {
    if (auto member = object.find(name); member != object.end()) {
      // The search goes on after a hit so that a second known name is refused: with names {a, b},
      // an object holding both throws.
      if (found) throw DecodingError(std::string(kNotOneCase));
      found = index;
      value = &*member;
    }
    ++index;
  }
  if (!found) throw DecodingError(std::string(kNotOneCase));
  return Selected{*found, *value};
}

OrderedJson JsonCase::make(std::string_view name, OrderedJson value) {
  OrderedJson object = OrderedJson::object();
  object[std::string(name)] = std::move(value);
  return object;
}

}  // namespace kessa
