// The one request of an import that is saved and may have been sent, but whose reply is not yet
// applied: the complete request (its id is the idempotency key, the same on every resend) and
// what it does. Stored inside checkpoints. Immutable value.
#pragma once

#include "KessaCore/journal/JournalRequest.h"
#include "KessaCore/transfers/import/ImportOperation.h"
#include "platform/Json.h"

namespace kessa {

struct ImportPending {
  JournalRequest request;
  ImportOperation operation{};

  friend bool operator==(const ImportPending&, const ImportPending&) = default;

  // Both keys required; throws DecodingError otherwise.
  static ImportPending fromJson(const Json& object);
  Json toJson() const;
};

}  // namespace kessa
