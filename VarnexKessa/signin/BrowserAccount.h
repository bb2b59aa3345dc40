// The account a browser sign-in ends with, as the exchange reply gives it. `token` is the user's
// secret: it goes to the model only and is never logged. Immutable value.
#pragma once

#include <string>

#include "platform/Json.h"

namespace varnex {

struct BrowserAccount {
  std::string token;
  std::string email;
  std::string account;
  double expires = 0;  // as the service sends it

  // Throws kessa::DecodingError unless all four keys hold values of their types.
  static BrowserAccount fromJson(const kessa::Json& object);
};

}  // namespace varnex
