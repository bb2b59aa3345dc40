// A new access key as "create_key" returns it, with the only copy of its token. Immutable
// value.
#pragma once

#include <string>

#include "platform/Json.h"

namespace kessa {

struct CreatedKey {
  std::string id;
  std::string token;

  // Throws DecodingError when a key is missing or not text.
  static CreatedKey fromJson(const Json& object) {
    return CreatedKey{.id = json::required<std::string>(object, "id"),
                      .token = json::required<std::string>(object, "token")};
  }
};

}  // namespace kessa
