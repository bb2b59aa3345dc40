// One retry decision: which attempt comes next and when it may start. Stored inside an import
// job's record. Immutable value.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/Date.h"
#include "platform/Json.h"

namespace kessa {

struct ImportRetryState {
  std::int64_t attempt = 1;       // within 1...30
  Date nextAttempt;               // never earlier than notBefore
  std::optional<Date> notBefore;  // what the service asked for through Retry-After

  friend bool operator==(const ImportRetryState&, const ImportRetryState&) = default;

  // Throws DecodingError when "attempt" or "nextAttempt" is missing or malformed.
  static ImportRetryState fromJson(const Json& object);
  // "notBefore" is written only when present.
  Json toJson() const;
};

}  // namespace kessa
