/*
 * Turns a journal inspection into JSON and back, with the same keys in both directions. The totals
 * sit at the top level and the individual changes in the "changes" array, whose order is kept both
 * ways. Decoding is all or nothing: a failure in one change passes through uncaught, so the caller
 * never gets a partial inspection.
 */
#include "KessaCore/journal/JournalInspection.h"

namespace kessa {
namespace {

JournalInspection::Change changeFromJson(const Json& object) {
  const auto id = Uuid::parse(json::required<std::string>(object, "id"));
  if (!id) throw DecodingError("\"id\" is not a UUID");
  return JournalInspection::Change{.id = *id,
                                   .path = json::required<std::string>(object, "path"),
                                   .operation = json::required<std::string>(object, "operation"),
                                   .blocked = json::required<bool>(object, "blocked"),
                                   .errorCode = json::optional<std::int64_t>(object, "errorCode"),
                                   .retryAt = json::required<double>(object, "retryAt")};
}

}  // namespace

// The order of the insertions is the order of the keys in the output, so moving a statement
// changes the text: "errorCode", when present, comes between "blocked" and "retryAt".
OrderedJson JournalInspection::toJson() const {
  OrderedJson listed = OrderedJson::array();
  for (const Change& change : changes) {
    OrderedJson item{{"id", change.id.text()},
                     {"path", change.path},
                     {"operation", change.operation},
                     {"blocked", change.blocked}};
    // Without a code the key is left out, not written as null.
    if (change.errorCode) item["errorCode"] = *change.errorCode;
    item["retryAt"] = change.retryAt;
    listed.push_back(std::move(item));
  }
  OrderedJson object{{"pending", pending}, {"blocked", blocked}, {"payloadBytes", payloadBytes}};
  if (namespaceGeneration) object["namespaceGeneration"] = *namespaceGeneration;
  object["changes"] = std::move(listed);
  return object;
}

JournalInspection JournalInspection::fromJson(const Json& object) {
  JournalInspection inspection{
      .pending = json::required<std::int64_t>(object, "pending"),
      .blocked = json::required<std::int64_t>(object, "blocked"),
      .payloadBytes = json::required<std::int64_t>(object, "payloadBytes"),
      .namespaceGeneration = json::optional<std::int64_t>(object, "namespaceGeneration"),
      .changes = {}};
  // The array is required even when empty: toJson() writes "changes" as [] when there are none, so
  // a missing key is refused, not read as no changes.
  const auto found = object.find("changes");
  if (found == object.end() || !found->is_array()) {
    throw DecodingError("\"changes\" is not an array");
  }
  // The totals are taken as read and not compared with the number of changes listed: "pending" 5
  // beside two changes decodes.
  for (const Json& change : *found) inspection.changes.push_back(changeFromJson(change));
  return inspection;
}

}  // namespace kessa
