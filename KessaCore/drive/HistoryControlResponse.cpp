/*
 * Converts the reply to and from JSON by key; both directions must spell the keys alike, because a
 * missing key reads back as an absent field and raises no error.
 */
#include "KessaCore/drive/HistoryControlResponse.h"

namespace kessa {

Json HistoryControlResponse::toJson() const {
  Json object = Json::object();
  if (entry) object["entry"] = entry->toJson();
  if (status) object["status"] = *status;
  if (message) object["message"] = *message;
  return object;
}

HistoryControlResponse HistoryControlResponse::fromJson(const Json& object) {
  return HistoryControlResponse{.entry = json::optional<FileEntry>(object, "entry"),
                                .status = json::optional<std::int64_t>(object, "status"),
                                .message = json::optional<std::string>(object, "message")};
}

}  // namespace kessa
