// Builds the HTTP request of one exchange with the service: the endpoint with the path
// appended, the query sorted by name and strictly percent-encoded, and the headers every request
// carries. Stateless; safe for concurrent use.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Bytes.h"
#include "platform/HttpRequest.h"
#include "platform/Uuid.h"

namespace kessa {

class ServiceRequest {
 public:
  // Sent with every request: part of the wire form, never change.
  static constexpr std::string_view kUserAgent = "VarnexKessa/0.1";
  static constexpr std::string_view kProcedurePath = "v1/rpc";
  static constexpr std::string_view kContentPath = "v1/content";

  // `endpoint` + "/" + `path`, then "?" and the pairs name=value in name order joined by "&"
  // (no "?" for an empty query); every byte outside A-Z a-z 0-9 - . _ ~ of names and values
  // is percent-encoded, so a name holding "&", "=", "+", "#" or "%" arrives as it was.
  static std::string url(std::string_view endpoint, std::string_view path,
                         const std::map<std::string, std::string>& query);

  // The request: "User-Agent", "Idempotency-Key" (only with a key, in its upper-case text),
  // "Authorization: Bearer <token>", and "Content-Type" "application/json" for the procedure
  // path, "application/octet-stream" otherwise (bodiless requests too).
  static HttpRequest make(std::string_view endpoint, std::string_view token, std::string_view path,
                          std::string_view method, std::optional<Bytes> body,
                          const std::map<std::string, std::string>& query,
                          const std::optional<Uuid>& idempotencyKey, std::size_t maximumReplyBytes);
};

}  // namespace kessa
