/*
 * Classifies a request from its path, method, body and query without altering them. The name is
 * settled first because the read range depends on it, while the upload flag and the paced bytes
 * follow from the method, whatever the name.
 */
#include "KessaCore/client/request/RequestOperation.h"

#include "KessaCore/client/request/ServiceRequest.h"
#include "platform/DecimalText.h"
#include "platform/Json.h"

namespace kessa {
namespace {

std::string procedureAction(const std::optional<Bytes>& body) {
  try {
    // A missing body is parsed as empty input, so it ends at "rpc" like a malformed one; naming a
    // request never fails because of its body.
    const Json object = json::parse(body ? ByteView(*body) : ByteView());
    if (object.is_object()) {
      if (auto action = object.find("action"); action != object.end() && action->is_string()) {
        return action->get<std::string>();
      }
    }
  } catch (const DecodingError&) {
  }
  return "rpc";
}

std::optional<std::int64_t> queryInteger(const std::map<std::string, std::string>& query,
                                         const std::string& name) {
  auto found = query.find(name);
  if (found == query.end()) return std::nullopt;
  return parseSignedDecimal(found->second);
}

}  // namespace

RequestOperation RequestOperation::of(std::string_view path, std::string_view method,
                                      const std::optional<Bytes>& body,
                                      const std::map<std::string, std::string>& query) {
  RequestOperation operation;
  if (path == ServiceRequest::kProcedurePath) {
    operation.name = procedureAction(body);
  } else {
    operation.name = method == "GET" ? "read" : "write";
  }
  operation.upload = method == "PUT";
  // A PUT with a 5-byte body is charged 5 even if its query has a length; a GET with length=4096
  // is charged 4096.
  operation.pacedBytes = operation.upload ? static_cast<std::int64_t>(body ? body->size() : 0)
                                          : queryInteger(query, "length").value_or(0);
  if (operation.name == "read") {
    const auto offset = queryInteger(query, "offset");
    const auto length = queryInteger(query, "length");
    // Tests presence, not value: an offset of 0 counts, but one without a length leaves the range
    // unset.
    if (offset && length) operation.readRange = std::make_pair(*offset, *length);
  }
  return operation;
}

}  // namespace kessa
