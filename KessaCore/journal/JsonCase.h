// The stored form of a value of a closed set of cases: an object with exactly one member, named
// after the case, holding the case's own object (docs/journal-commands.md). Stateless; safe for
// concurrent use.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "KessaCore/journal/JsonWriter.h"
#include "platform/Json.h"

namespace kessa {

class JsonCase {
 public:
  // The decoder's description when the case cannot be told: shown as it stands.
  static constexpr std::string_view kNotOneCase = "Invalid number of keys found, expected one.";

  struct Selected {
    std::size_t index;  // position of the case's name in `names`
    const Json& value;  // the member's value, inside the object passed in
  };

  // The one member of `object` whose name is among `names`; members with other names are
  // ignored. Throws DecodingError with kNotOneCase when none or several are there, and
  // "expected an object" when `object` is no object.
  static Selected select(const Json& object, std::span<const std::string_view> names);

  // {name: value}.
  static OrderedJson make(std::string_view name, OrderedJson value);
};

}  // namespace kessa
