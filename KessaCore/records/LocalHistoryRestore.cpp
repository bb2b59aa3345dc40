/*
 * Carries a restore request through JSON and checks that it fits the journal it reached.
 * fromJson() tests form alone; whether the request belongs to the account and drive is left to
 * checkBelongs().
 */
#include "KessaCore/records/LocalHistoryRestore.h"

#include "KessaCore/records/KessaFailure.h"

namespace kessa {

void LocalHistoryRestore::checkBelongs(const std::string& journalIdentity,
                                       const std::string& drive) const {
  // Both entries are tested besides the identity, since each carries a drive of its own that could
  // differ.
  if (identity != journalIdentity || expected.drive != drive || version.drive != drive) {
    throw KessaFailure(KessaFailure::kRefused, kOtherJournal);
  }
}

Json LocalHistoryRestore::toJson() const {
  return Json{{"id", id.text()},
              {"identity", identity},
              {"expected", expected.toJson()},
              {"version", version.toJson()}};
}

LocalHistoryRestore LocalHistoryRestore::fromJson(const Json& object) {
  const auto id = Uuid::parse(json::required<std::string>(object, "id"));
  // Malformed text gives no Uuid; throwing here makes it fail in the same way as a missing key.
  if (!id) throw DecodingError("\"id\" is not a UUID");
  return LocalHistoryRestore{.id = *id,
                             .identity = json::required<std::string>(object, "identity"),
                             .expected = json::required<FileEntry>(object, "expected"),
                             .version = json::required<FileEntry>(object, "version")};
}

}  // namespace kessa
