// The one error value of the system: an HTTP-style status and a complete sentence for the user.
// `remote` is true only for failures the service itself returned. Immutable value.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "platform/HttpStatus.h"

namespace kessa {

class KessaFailure : public std::exception {
 public:
  // The statuses the system gives its own failures, by meaning (the numbers are HttpStatus's).
  // They keep their numbers across processes (mount replies, stored errors): never change. The
  // service may answer with others.
  enum Status : std::int64_t {
    kInvalidReply = 0,                         // the service's reply could not be read
    kInvalidInput = HttpStatus::kBadRequest,   // the request or its input is malformed
    kNotSignedIn = HttpStatus::kUnauthorized,  // no valid credentials
    kRefused = HttpStatus::kForbidden,         // not allowed
    kNotFound = HttpStatus::kNotFound,         // no such item
    kExpired = HttpStatus::kRequestTimeout,    // a time limit passed
    kConflict = HttpStatus::kConflict,  // busy, in use, or conflicting with the current state
    kChanged = HttpStatus::kPreconditionFailed,  // the item changed meanwhile
    kTooLarge = HttpStatus::kContentTooLarge,    // over a size or count bound
    // stored or received data is invalid or cannot be verified
    kInvalidData = HttpStatus::kUnprocessableContent,
    kInternal = HttpStatus::kInternalServerError,    // a fault of this system
    kUnsupported = HttpStatus::kNotImplemented,      // the service lacks a capability
    kUnavailable = HttpStatus::kServiceUnavailable,  // not available yet
    kTimedOut = HttpStatus::kGatewayTimeout,         // no answer in time
    kNoSpace = HttpStatus::kInsufficientStorage,     // out of space, over a quota, or not durable
  };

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
  bool is(Status status) const { return status_ == status; }
  // True for 401 to 403: the service does not accept this account or its credentials now.
  bool refusesAccount() const { return status_ >= kNotSignedIn && status_ <= kRefused; }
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
