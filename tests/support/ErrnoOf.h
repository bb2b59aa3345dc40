// The POSIX error a test body ends with, for tables of refusals.
#pragma once

#include <system_error>

namespace kessa::testing {

// The code of the std::system_error that `body` throws; 0 when it returns normally.
template <class Body>
int errnoOf(Body body) {
  try {
    body();
  } catch (const std::system_error& error) {
    return error.code().value();
  }
  return 0;
}

}  // namespace kessa::testing
