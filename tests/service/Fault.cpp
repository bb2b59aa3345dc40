/*
 * Builds fault values for tests. Each static builder starts from a default Fault and sets only
 * what its kind needs, so the rest keeps the header's defaults, such as one use and no delay. The
 * const builders change a copy of the fault they are called on, so calls chain: error(503,
 * "busy").repeated(2) answers two requests.
 */
#include "tests/service/Fault.h"

#include "platform/HttpStatus.h"
#include "platform/Json.h"

namespace kessa::testing {

Fault Fault::error(int status, const std::string& message) {
  // Written through Json so that quotes in the message are escaped and the body stays valid JSON.
  return reply(status, json::write(Json{{"error", message}}));
}

Fault Fault::html(int status) {
  Fault fault;
  fault.status = status;
  fault.body = "<html><body><h1>" + std::to_string(status) + " Bad Gateway</h1></body></html>";
  fault.contentType = "text/html";
  return fault;
}

Fault Fault::reply(int status, std::string body) {
  Fault fault;
  fault.status = status;
  fault.body = std::move(body);
  return fault;
}

Fault Fault::redirect(std::string location) {
  Fault fault = reply(HttpStatus::kTemporaryRedirect, "");
  fault.location = std::move(location);
  return fault;
}

Fault Fault::delay(double seconds) {
  Fault fault;
  fault.delaySeconds = seconds;
  return fault;
}

Fault Fault::heldAt(std::shared_ptr<FaultGate> gate) {
  Fault fault;
  fault.gate = std::move(gate);
  return fault;
}

Fault Fault::dropHalfway() {
  Fault fault;
  fault.dropReplyHalfway = true;
  return fault;
}

Fault Fault::drop() {
  Fault fault;
  fault.dropConnection = true;
  return fault;
}

Fault Fault::withoutIdempotencyHeader() {
  Fault fault;
  fault.omitIdempotencyHeader = true;
  return fault;
}

Fault Fault::bodyLength(std::int64_t change) {
  Fault fault;
  fault.bodyLengthChange = change;
  return fault;
}

Fault Fault::withRetryAfter(std::string value) const {
  Fault fault = *this;
  fault.retryAfter = std::move(value);
  return fault;
}

Fault Fault::repeated(int count) const {
  Fault fault = *this;
  // A count of 0 still applies once, because FaultPlan::take() copies the fault before counting
  // down.
  fault.times = count;
  return fault;
}

}  // namespace kessa::testing
