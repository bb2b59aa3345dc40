#include "KessaCore/journal/JournalRetryRequest.h"

namespace kessa {

OrderedJson JournalRetryRequest::toJson() const {
  return OrderedJson{{"identity", identity},
                     {"drive", drive},
                     {"mutation", mutation.text()},
                     {"attempt", attempt}};
}

JournalRetryRequest JournalRetryRequest::fromJson(const Json& object) {
  const auto mutation = Uuid::parse(json::required<std::string>(object, "mutation"));
  if (!mutation) throw DecodingError("\"mutation\" is not a UUID");
  return JournalRetryRequest{.identity = json::required<std::string>(object, "identity"),
                             .drive = json::required<std::string>(object, "drive"),
                             .mutation = *mutation,
                             .attempt = json::required<std::int64_t>(object, "attempt")};
}

}  // namespace kessa
