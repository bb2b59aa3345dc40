// The one failure of offline data that cannot be trusted: a record, pointer, block or request
// that does not verify. Nothing in the store is repaired or skipped when it is raised.
#pragma once

#include "KessaCore/records/KessaFailure.h"

namespace kessa {

// Shown to the user as it stands.
inline constexpr const char* kUnverifiableCopyMessage =
    "The offline copy could not be verified. Download it again while online.";

// A local 422 without a retry delay.
inline KessaFailure unverifiableCopy() {
  return KessaFailure(KessaFailure::kInvalidData, kUnverifiableCopyMessage);
}

}  // namespace kessa
