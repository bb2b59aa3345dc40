/*
 * Decodes an acknowledging reply; an "ok" of false is returned, not thrown.
 */
#include "VarnexKessa/model/ModelRecords.h"

#include "platform/Json.h"

namespace varnex {

Done Done::fromJson(const kessa::Json& object) {
  return Done{kessa::json::required<bool>(object, "ok")};
}

}  // namespace varnex
