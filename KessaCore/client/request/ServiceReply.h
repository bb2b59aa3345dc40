// Judges one reply of the service: accepted, or the KessaFailure it stands for. Stateless; safe
// for concurrent use.
#pragma once

#include "platform/Date.h"
#include "platform/HttpResponse.h"

namespace kessa {

class ServiceReply {
 public:
  // Returns when `response` is accepted. Throws KessaFailure:
  // - 0 "The server returned an invalid response." (local) for a reply without an HTTP status;
  // - the reply's status (remote) outside 200-299, redirects included, with the body's "error"
  //   text when the body is a JSON object whose "error" is text, else "Server error (<status>).",
  //   and the delay "Retry-After" asks for as of `now`;
  // - 501 "The server did not confirm safe replay support. Pending data has been preserved."
  //   (local) for a 2xx reply to a `keyed` request without "X-Kessa-Idempotency: 1".
  static void check(const HttpResponse& response, bool keyed, Date now);
};

}  // namespace kessa
