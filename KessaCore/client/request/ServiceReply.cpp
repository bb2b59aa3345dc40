/*
 * Runs three checks in a fixed order, and the first that fails decides the error. The status comes
 * before the replay header, so a failed keyed request reports the service's own error and not the
 * missing confirmation.
 */
#include "KessaCore/client/request/ServiceReply.h"

#include <string>

#include "KessaCore/network/ImportRetryPolicy.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/HttpStatus.h"
#include "platform/Json.h"

namespace kessa {
namespace {

std::string failureMessage(const HttpResponse& response) {
  try {
    const Json body = json::parse(response.body);
    if (body.is_object()) {
      if (auto error = body.find("error"); error != body.end() && error->is_string()) {
        return error->get<std::string>();
      }
    }
  } catch (const DecodingError&) {
  }
  // Reached for every body without a usable error text, such as an HTML page sent with status 502,
  // which gives "Server error (502).".
  return "Server error (" + std::to_string(response.status) + ").";
}

}  // namespace

void ServiceReply::check(const HttpResponse& response, bool keyed, Date now) {
  if (!HttpStatus::received(response.status))
    throw KessaFailure(KessaFailure::kInvalidReply, "The server returned an invalid response.");
  if (!HttpStatus::succeeded(response.status)) {
    throw KessaFailure::remoteFailure(
        response.status, failureMessage(response),
        ImportRetryPolicy::retryAfter(response.header("Retry-After"), now));
  }
  // Only a 2xx reply gets this far, so the service may already have carried out the request when
  // this throws.
  if (keyed && response.header("X-Kessa-Idempotency") != "1") {
    throw KessaFailure(
        KessaFailure::kUnsupported,
        "The server did not confirm safe replay support. Pending data has been preserved.");
  }
}

}  // namespace kessa
