// One fault the service double injects into a request of one route, instead of or on top of
// the reply its model gives. Immutable value; the builders return modified copies.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tests/service/FaultGate.h"

namespace kessa::testing {

struct Fault {
  static constexpr int kEveryTime = -1;

  // A reply in place of the model's: its status, body and content type. The model is not asked.
  std::optional<int> status;
  std::string body;
  std::string contentType = "application/json";
  std::optional<std::string> retryAfter;  // sent as "Retry-After"
  std::optional<std::string> location;    // sent as "Location"

  double delaySeconds = 0;  // waited before anything else happens
  // The request waits here, after any delay, until the test opens the gate.
  std::shared_ptr<FaultGate> gate;
  bool dropConnection = false;  // the connection closes after the headers of a 200 reply
  // The model answers (and changes) as usual, but the connection closes after the headers and
  // the first half of the reply's body.
  bool dropReplyHalfway = false;
  bool omitIdempotencyHeader = false;  // a keyed 2xx reply goes without "X-Kessa-Idempotency"
  // Bytes cut from (negative) or added to (positive, as zeros) the body of the model's reply.
  std::int64_t bodyLengthChange = 0;
  int times = 1;  // how many requests of the route it applies to; kEveryTime: all of them

  // {"error": message} with `status`.
  static Fault error(int status, const std::string& message);
  // An HTML page with `status`, as a proxy in front of the service would send.
  static Fault html(int status);
  // Any body with `status`, as JSON.
  static Fault reply(int status, std::string body);
  // 307 to `location`.
  static Fault redirect(std::string location);
  static Fault delay(double seconds);
  static Fault heldAt(std::shared_ptr<FaultGate> gate);
  static Fault drop();
  static Fault dropHalfway();
  static Fault withoutIdempotencyHeader();
  static Fault bodyLength(std::int64_t change);

  Fault withRetryAfter(std::string value) const;
  Fault repeated(int count) const;
};

}  // namespace kessa::testing
