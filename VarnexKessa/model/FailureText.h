// The user's text of a failure: a KessaFailure's message, else what the exception says.
#pragma once

#include <exception>
#include <string>

#include "KessaCore/records/KessaFailure.h"

namespace varnex {

inline std::string failureText(const std::exception& failure) {
  if (const auto* kessa = dynamic_cast<const kessa::KessaFailure*>(&failure)) {
    return kessa->message();
  }
  return failure.what();
}

}  // namespace varnex
