#include "KessaCore/transfers/import/ImportPending.h"

#include <map>
#include <string>

#include "platform/Base64.h"

namespace kessa {
namespace {

Json requestJson(const JournalRequest& request) {
  return {{"id", request.id.text()},
          {"content", request.content},
          {"query", request.query},
          {"body", encodeBase64(request.body)}};
}

JournalRequest requestFromJson(const Json& object) {
  const auto id = Uuid::parse(json::required<std::string>(object, "id"));
  if (!id) throw DecodingError("key \"id\": expected a UUID");
  auto body = decodeBase64(json::required<std::string>(object, "body"));
  if (!body) throw DecodingError("key \"body\": expected Base64 text");
  return JournalRequest{
      .id = *id,
      .content = json::required<bool>(object, "content"),
      .query = json::required<std::map<std::string, std::string>>(object, "query"),
      .body = std::move(*body),
  };
}

}  // namespace

bool operator==(const ImportPending& a, const ImportPending& b) {
  return a.request.id == b.request.id && a.request.content == b.request.content &&
         a.request.query == b.request.query && a.request.body == b.request.body &&
         a.operation == b.operation;
}

ImportPending ImportPending::fromJson(const Json& object) {
  if (!object.is_object()) throw DecodingError("expected an object");
  auto request = object.find("request");
  if (request == object.end() || !request->is_object()) {
    throw DecodingError("missing key \"request\"");
  }
  return ImportPending{.request = requestFromJson(*request),
                       .operation = json::required<ImportOperation>(object, "operation")};
}

Json ImportPending::toJson() const {
  return {{"request", requestJson(request)}, {"operation", operation.toJson()}};
}

}  // namespace kessa
