// A refusal of the service double: the status and the sentence it answers with as
// {"error": ...}. Immutable value.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/HttpStatus.h"

namespace kessa::testing {

class ServiceError : public std::runtime_error {
 public:
  // `status` is one of HttpStatus's.
  ServiceError(int status, const std::string& message)
      : std::runtime_error(message), status_(status) {}

  int status() const { return status_; }

 private:
  int status_;
};

}  // namespace kessa::testing
