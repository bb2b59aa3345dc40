// The one service request that carries a saved change: a write of file bytes to the content
// endpoint, or a remote procedure whose body is its JSON document. Immutable value.
#pragma once

#include <map>
#include <string>

#include "platform/Bytes.h"
#include "platform/Uuid.h"

namespace kessa {

struct JournalRequest {
  // The request's identity, also its idempotency key: a resend of the same change keeps it.
  Uuid id;
  // True: `body` holds file bytes for the content endpoint and `query` its items. False: `body`
  // holds the procedure's JSON object ("action", "drive", "path" and the change's keys) and
  // `query` is empty.
  bool content = false;
  std::map<std::string, std::string> query;
  Bytes body;
};

}  // namespace kessa
