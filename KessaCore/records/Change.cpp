/*
 * Decodes one event strictly: all four keys are required, so a partial object throws instead of
 * yielding default values.
 */
#include "KessaCore/records/Change.h"

namespace kessa {

Change Change::fromJson(const Json& object) {
  return Change{
      .seq = json::required<std::int64_t>(object, "seq"),
      .path = json::required<std::string>(object, "path"),
      .operation = json::required<std::string>(object, "operation"),
      .created = json::required<double>(object, "created"),
  };
}

}  // namespace kessa
