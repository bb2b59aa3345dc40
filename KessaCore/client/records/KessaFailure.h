// The one error value of the system: an HTTP-style status and a complete sentence for the user.
// `remote` is true only for failures the service itself returned. Immutable value.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace kessa {

class KessaFailure : public std::exception {
 public:
  // A failure the client recognised itself: not remote, no retry-after.
  KessaFailure(std::int64_t status, std::string message)
      : status_(status), message_(std::move(message)) {}

  // A failure the service answered with; only the request path makes these.
  static KessaFailure remoteFailure(std::int64_t status, std::string message,
                                    std::optional<double> retryAfter) {
    KessaFailure failure(status, std::move(message));
    failure.remote_ = true;
    failure.retryAfter_ = retryAfter;
    return failure;
  }

  std::int64_t status() const { return status_; }
  const std::string& message() const { return message_; }
  bool remote() const { return remote_; }
  // Seconds after which the service asked to be called again; none when it did not ask.
  std::optional<double> retryAfter() const { return retryAfter_; }

  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::int64_t status_;
  std::string message_;
  bool remote_ = false;
  std::optional<double> retryAfter_;
};

}  // namespace kessa
