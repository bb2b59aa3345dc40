// The failure of a wait or request that its caller cancelled. It is never a KessaFailure and is
// never counted as a failed request. Immutable value.
#pragma once

#include <exception>
#include <stop_token>

namespace kessa {

class Cancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "The operation was cancelled."; }

  // Throws Cancelled when `token` has been asked to stop.
  static void check(const std::stop_token& token) {
    if (token.stop_requested()) throw Cancelled();
  }
};

}  // namespace kessa
