#include "KessaCore/journal/JournalRequest.h"

#include "KessaCore/journal/JsonWriter.h"
#include "platform/Base64.h"

namespace kessa {
namespace {

// Member names of the stored form: stored in import archives, never change.
constexpr const char* kId = "id";
constexpr const char* kContent = "content";
constexpr const char* kQuery = "query";
constexpr const char* kBody = "body";

}  // namespace

Bytes JournalRequest::storedForm() const {
  // A Json object iterates its members by name, so the text is sorted at every level.
  const Json object{
      {kId, id.text()}, {kContent, content}, {kQuery, query}, {kBody, encodeBase64(body)}};
  return bytesOf(JsonWriter::write(object));
}

JournalRequest JournalRequest::fromJson(const Json& object) {
  const auto id = Uuid::parse(json::required<std::string>(object, kId));
  if (!id) throw DecodingError("\"id\" is not a UUID");
  auto body = decodeBase64(json::required<std::string>(object, kBody));
  if (!body) throw DecodingError("\"body\" is not Base64 text");
  return JournalRequest{
      .id = *id,
      .content = json::required<bool>(object, kContent),
      .query = json::required<std::map<std::string, std::string>>(object, kQuery),
      .body = std::move(*body),
  };
}

JournalRequest JournalRequest::fromStoredForm(ByteView bytes) {
  return fromJson(json::parse(bytes));
}

}  // namespace kessa
