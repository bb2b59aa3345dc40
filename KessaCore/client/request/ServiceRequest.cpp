/*
 * Turns the parts of one exchange into a request value; make() relies on url() for the address and
 * adds the headers itself. The same arguments give the same request, since the query map is walked
 * in key order and the headers are added in a fixed sequence.
 */
#include "KessaCore/client/request/ServiceRequest.h"

#include "platform/UrlParts.h"

namespace kessa {

std::string ServiceRequest::url(std::string_view endpoint, std::string_view path,
                                const std::map<std::string, std::string>& query) {
  std::string url = appendingPathComponent(endpoint, path);
  // Becomes "&" after the first pair: offset 0 and length 5 give "?length=5&offset=0", and an
  // empty query adds nothing.
  char separator = '?';
  for (const auto& [name, value] : query) {
    url += separator;
    url += percentEncoded(name);
    url += '=';
    url += percentEncoded(value);
    separator = '&';
  }
  return url;
}

HttpRequest ServiceRequest::make(std::string_view endpoint, std::string_view token,
                                 std::string_view path, std::string_view method,
                                 std::optional<Bytes> body,
                                 const std::map<std::string, std::string>& query,
                                 const std::optional<Uuid>& idempotencyKey,
                                 std::size_t maximumReplyBytes) {
  HttpRequest request;
  request.method = std::string(method);
  request.url = url(endpoint, path, query);
  request.body = std::move(body);
  // This limit is meant for the reply, not for the body set just above.
  request.maximumBodyBytes = maximumReplyBytes;
  request.headers.emplace_back("User-Agent", std::string(kUserAgent));
  if (idempotencyKey) request.headers.emplace_back("Idempotency-Key", idempotencyKey->text());
  request.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  request.headers.emplace_back(
      "Content-Type", path == kProcedurePath ? "application/json" : "application/octet-stream");
  return request;
}

}  // namespace kessa
