/*
 * Converts a retry decision to and from a JSON object, using the same keys both ways.
 */
#include "KessaCore/network/ImportRetryState.h"

namespace kessa {

ImportRetryState ImportRetryState::fromJson(const Json& object) {
  return ImportRetryState{
      .attempt = json::required<std::int64_t>(object, "attempt"),
      .nextAttempt = json::required<Date>(object, "nextAttempt"),
      .notBefore = json::optional<Date>(object, "notBefore"),
  };
}

Json ImportRetryState::toJson() const {
  Json object = {{"attempt", attempt}, {"nextAttempt", json::encode(nextAttempt)}};
  // The key is left out rather than written as null, and fromJson reads it as optional.
  if (notBefore) object["notBefore"] = json::encode(*notBefore);
  return object;
}

}  // namespace kessa
