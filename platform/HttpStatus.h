// HTTP status codes by name, and the classes the client and the service double tell apart. The
// system's own failures carry these numbers too (KessaFailure, mount replies, stored errors), and
// both ends of a channel use these names. Constants only; safe for concurrent use.
#pragma once

namespace kessa {

struct HttpStatus {
  static constexpr long kOk = 200;
  static constexpr long kFound = 302;
  static constexpr long kTemporaryRedirect = 307;
  static constexpr long kBadRequest = 400;
  static constexpr long kUnauthorized = 401;
  static constexpr long kPaymentRequired = 402;
  static constexpr long kForbidden = 403;
  static constexpr long kNotFound = 404;
  static constexpr long kRequestTimeout = 408;
  static constexpr long kConflict = 409;
  static constexpr long kPreconditionFailed = 412;
  static constexpr long kContentTooLarge = 413;
  static constexpr long kUnprocessableContent = 422;
  static constexpr long kInternalServerError = 500;
  static constexpr long kNotImplemented = 501;
  static constexpr long kServiceUnavailable = 503;
  static constexpr long kGatewayTimeout = 504;
  static constexpr long kInsufficientStorage = 507;

  // A status line was read at all (libcurl leaves 0 when none came).
  static constexpr bool received(long status) { return status >= 100; }
  // 2xx: the request was carried out.
  static constexpr bool succeeded(long status) { return status >= 200 && status <= 299; }
  // 5xx and above: a fault of the server's that a later attempt may cure.
  static constexpr bool serverFault(long status) { return status >= 500; }
};

}  // namespace kessa
