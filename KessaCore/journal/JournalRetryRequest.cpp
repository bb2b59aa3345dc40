/*
 * Passes a request to retry one blocked change through a small JSON file in the journal folder.
 * Saving first checks the request against the journal's current queue head, inside one
 * transaction, and replaces the file only after that transaction has ended. Reading takes the file
 * back through size and permission checks and then the JSON parser, but does not compare it with
 * the journal again. The attempt count stored with the id ties the request to the state of the
 * queue at saving time.
 */
#include "KessaCore/journal/JournalRetryRequest.h"

#include <cerrno>
#include <system_error>

#include "KessaCore/journal/JournalDatabase.h"
#include "KessaCore/journal/JournalInspector.h"
#include "KessaCore/journal/JournalTransaction.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/PrivateFiles.h"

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

void JournalRetryRequest::save(const std::filesystem::path& directory, const std::string& identity,
                               const std::string& drive, const Uuid& mutation) {
  const auto database = JournalDatabase::openReader(directory);
  // One transaction covers both the identity check and the queue query, so they see the same state
  // of the journal. A throw from the body also leaves save() before the file is touched.
  const auto request = JournalTransaction::run(*database, JournalTransaction::Mode::deferred, [&] {
    JournalInspector::validateIdentity(*database, identity, drive);
    // The lowest seq that is not committed is the head, whatever its state: if change 7 is pending
    // and change 8 blocked, a request for 8 is refused.
    const auto rows = database->query(
        "SELECT id,state,attempts FROM mutations WHERE state!='committed' ORDER BY seq "
        "LIMIT 1");
    const std::string* id = rows.empty() ? nullptr : rows.front().at("id").ifText();
    const std::string* state = rows.empty() ? nullptr : rows.front().at("state").ifText();
    const std::int64_t* attempts = rows.empty() ? nullptr : rows.front().at("attempts").ifInteger();
    // A missing row or a column of an unexpected storage class shows up as a null pointer, so both
    // end as the same conflict instead of a dereference.
    if (!id || *id != mutation.text() || !state || *state != "blocked" || !attempts ||
        *attempts < 1) {
      throw KessaFailure(KessaFailure::kConflict, kQueueChanged);
    }
    return JournalRetryRequest{identity, drive, mutation, *attempts};
  });
  // The journal's own writer keeps the members in field order; the generic one would sort them.
  PrivateFiles().replace(directory / kFileName, bytesOf(JsonWriter::write(request.toJson())),
                         PrivateFiles::Durability::atomic);
}

std::optional<JournalRetryRequest> JournalRetryRequest::read(
    const std::filesystem::path& directory) {
  // The checks fail with EINVAL, so that it tells them from a file that cannot be opened.
  constexpr PrivateFileErrors kErrors{.open = 0, .check = EINVAL, .lock = 0};
  Bytes bytes;
  try {
    bytes = PrivateFiles().read(directory / kFileName, kMaximumBytes, PrivateFiles::Check::closed,
                                kErrors);
  } catch (const std::system_error& error) {
    // No file simply means that nothing was requested, so this case is told apart before the other
    // failures.
    if (error.code() == std::errc::no_such_file_or_directory) return std::nullopt;
    if (error.code() == std::errc::invalid_argument) {
      throw KessaFailure(KessaFailure::kInvalidData, kInvalid);
    }
    throw KessaFailure(KessaFailure::kInvalidData, kUnreadable);
  }
  if (bytes.empty()) throw KessaFailure(KessaFailure::kInvalidData, kInvalid);
  return fromJson(json::parse(textOf(bytes)));
}

}  // namespace kessa
