// The app's request to send a blocked saved change again, kept as "retry.json" in the drive's
// journal folder: which journal (identity and drive), which change, and how many attempts the
// change had when the app asked, so that a request outlived by a later attempt no longer
// matches. Immutable value.
#pragma once

#include <cstdint>
#include <string>

#include "KessaCore/journal/JsonWriter.h"
#include "platform/Json.h"
#include "platform/Uuid.h"

namespace kessa {

struct JournalRetryRequest {
  std::string identity;  // the journal identity of the account and drive
  std::string drive;
  Uuid mutation;
  std::int64_t attempt = 0;

  // {"identity","drive","mutation","attempt"} in that order; the id in upper case. Stored: never
  // change.
  OrderedJson toJson() const;
  // All four keys required, in any order, others ignored; the id in either letter case. Throws
  // DecodingError otherwise.
  static JournalRetryRequest fromJson(const Json& object);

  friend bool operator==(const JournalRetryRequest&, const JournalRetryRequest&) = default;
};

}  // namespace kessa
