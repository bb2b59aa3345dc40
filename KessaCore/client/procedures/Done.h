// The reply of procedures that only confirm: {"ok": Boolean}. Immutable value.
#pragma once

#include "platform/Json.h"

namespace kessa {

struct Done {
  bool ok = false;

  // Throws DecodingError when "ok" is missing or not a Boolean.
  static Done fromJson(const Json& object) { return Done{json::required<bool>(object, "ok")}; }
};

}  // namespace kessa
