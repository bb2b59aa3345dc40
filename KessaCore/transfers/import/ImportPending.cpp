/*
 * Converts a pending request and its operation to and from JSON.
 */
#include "KessaCore/transfers/import/ImportPending.h"

namespace kessa {

ImportPending ImportPending::fromJson(const Json& object) {
  return ImportPending{.request = json::required<JournalRequest>(object, "request"),
                       .operation = json::required<ImportOperation>(object, "operation")};
}

Json ImportPending::toJson() const {
  // Parsing the stored form nests the request as JSON, not as a quoted string.
  return {{"request", json::parse(request.storedForm())}, {"operation", operation.toJson()}};
}

}  // namespace kessa
