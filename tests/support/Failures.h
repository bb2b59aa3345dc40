// What a call threw, for tests that check error kinds and codes.
#pragma once

#include <optional>
#include <system_error>

#include "KessaCore/client/KessaFailure.h"

namespace kessa::testing {

// The code of the std::system_error that `body` throws; 0 when it throws none.
template <class Body>
int errnoOf(Body body) {
  try {
    body();
  } catch (const std::system_error& error) {
    return error.code().value();
  }
  return 0;
}

// The KessaFailure that `body` throws; none when it throws none.
template <class Body>
std::optional<KessaFailure> failureOf(Body body) {
  try {
    body();
  } catch (const KessaFailure& failure) {
    return failure;
  }
  return std::nullopt;
}

}  // namespace kessa::testing
