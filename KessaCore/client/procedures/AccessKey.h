// One access key of the account, as "keys" lists it. Immutable value.
#pragma once

#include <string>

#include "platform/Json.h"

namespace kessa {

struct AccessKey {
  std::string id;
  std::string label;
  std::string scope;  // "read" or "write"

  // Throws DecodingError when a key is missing or not text.
  static AccessKey fromJson(const Json& object) {
    return AccessKey{.id = json::required<std::string>(object, "id"),
                     .label = json::required<std::string>(object, "label"),
                     .scope = json::required<std::string>(object, "scope")};
  }
};

}  // namespace kessa
