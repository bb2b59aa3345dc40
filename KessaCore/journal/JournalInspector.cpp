/*
 * Opens or is handed a journal database, checks that it belongs to the given identity and drive,
 * and turns its rows into a summary or a set of version names. The check runs first because it
 * also tells the schema, which decides whether the fs_ tables may be queried. The summary then
 * takes its totals from one aggregate query and its list from a second one, decoding each row with
 * changeOf. Functions that take a directory wrap this in a deferred transaction, so that their
 * queries agree on one snapshot; those that take an open database leave that to the caller. Data
 * that fails a check ends the call with an exception instead of a partial result.
 */
#include "KessaCore/journal/JournalInspector.h"

#include <cmath>

#include "KessaCore/journal/JournalCommand.h"
#include "KessaCore/journal/JournalTransaction.h"
#include "KessaCore/records/FileEntry.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/Overloaded.h"
#include "platform/Sha256.h"

namespace kessa {
namespace {

// What the user is told a command does.
std::string operationLabel(const JournalCommand& command) {
  // There is no catch-all lambda, so an operation type added to the command needs its own label
  // here before this compiles.
  return std::visit(Overloaded{
                        [](const JournalCommand::Create&) { return "Create"; },
                        [](const JournalCommand::Clone&) { return "Copy saved version"; },
                        [](const JournalCommand::Write&) { return "Save"; },
                        [](const JournalCommand::Truncate&) { return "Resize"; },
                        [](const JournalCommand::Rename&) { return "Move or rename"; },
                        [](const JournalCommand::Delete&) { return "Delete"; },
                        [](const JournalCommand::Metadata&) { return "Update details"; },
                        [](const JournalCommand::SetModified&) { return "Update details"; },
                        [](const JournalCommand::Restore&) { return "Restore"; },
                    },
                    command.operation());
}

// Folds the type check and the range check into one test for the callers: null, text and -1 all
// give none, while 0 is a valid count.
std::optional<std::int64_t> nonNegative(const JournalValue& value) {
  const std::int64_t* number = value.ifInteger();
  if (!number || *number < 0) return std::nullopt;
  return *number;
}

// The change a waiting row describes, or none when the row cannot be read.
std::optional<JournalInspection::Change> changeOf(const JournalRow& row) {
  const std::string* id = row.at("id").ifText();
  const Bytes* command = row.at("command").ifBlob();
  if (!id || !command) return std::nullopt;
  const std::optional<Uuid> uuid = Uuid::parse(*id);
  if (!uuid) return std::nullopt;
  // SQLite may hand the time back as an integer or as a real, and both are taken. Null, text or a
  // blob sets neither, so the row counts as unreadable instead of passing as 0, which would mean
  // no retry time.
  std::optional<double> retryAt;
  if (const std::int64_t* whole = row.at("retry_at").ifInteger()) retryAt = double(*whole);
  if (const double* real = row.at("retry_at").ifReal()) retryAt = *real;
  if (!retryAt || !std::isfinite(*retryAt)) return std::nullopt;
  std::optional<JournalCommand> decoded;
  // Only a decoding failure makes the row unreadable; any other exception passes through to the
  // caller.
  try {
    decoded = JournalCommand::fromStoredForm(ByteView(*command));
  } catch (const DecodingError&) {
    return std::nullopt;
  }
  const std::string* state = row.at("state").ifText();
  const std::int64_t* error = row.at("error").ifInteger();
  return JournalInspection::Change{
      .id = *uuid,
      .path = decoded->path(),
      .operation = operationLabel(*decoded),
      .blocked = state && *state == "blocked",
      .errorCode = error ? std::optional<std::int64_t>(*error) : std::nullopt,
      .retryAt = *retryAt};
}

}  // namespace

JournalInspection JournalInspector::inspect(JournalDatabase& database, const std::string& identity,
                                            const std::string& drive) {
  JournalInspection inspection;
  // A schema "1" journal skips this block and its generation stays absent. For "2" the identity
  // check has already found the fs_state table, so the query can rely on it.
  if (validateIdentity(database, identity, drive) == "2") {
    const std::vector<JournalRow> state = database.query("SELECT generation FROM fs_state");
    // The size is tested first, so front() is never called on an empty result.
    if (state.size() != 1 || !nonNegative(state.front().at("generation"))) {
      throw KessaFailure(KessaFailure::kInvalidData, kUnverifiableDirectory);
    }
    inspection.namespaceGeneration = nonNegative(state.front().at("generation"));
  }
  // Blocked rows count as pending too, and committed rows still add their bytes: blobs of 10
  // (pending), 20 (blocked) and 30 (committed) give pending 2, blocked 1, bytes 60. A text payload
  // adds the number written in its 20 characters from the 45th on, not its own length. SUM over an
  // empty table is NULL, which COALESCE turns into 0.
  const std::vector<JournalRow> summary = database.query(
      "SELECT COALESCE(SUM(state!='committed'),0) pending, COALESCE(SUM(state='blocked'),0) "
      "blocked,\n  COALESCE(SUM(CASE WHEN typeof(payload)='text' THEN "
      "CAST(substr(payload,45,20) AS INTEGER) ELSE length(payload) END),0) bytes,\n  "
      "COALESCE(SUM(state NOT IN "
      "('pending','blocked','committed') OR attempts<0 OR retry_at<0),0) invalid\nFROM mutations");
  if (summary.empty()) throw KessaFailure(KessaFailure::kInvalidData, kUnverifiableChanges);
  const JournalRow& totals = summary.front();
  const auto pending = nonNegative(totals.at("pending"));
  const auto blocked = nonNegative(totals.at("blocked"));
  const auto bytes = nonNegative(totals.at("bytes"));
  const std::int64_t* invalid = totals.at("invalid").ifInteger();
  // The invalid count has no filter on state, so even one bad committed row refuses the whole
  // journal.
  if (!pending || !blocked || !bytes || !invalid || *invalid != 0) {
    throw KessaFailure(KessaFailure::kInvalidData, kUnverifiableChanges);
  }
  inspection.pending = *pending;
  inspection.blocked = *blocked;
  inspection.payloadBytes = *bytes;
  // A command over 256 KiB is never loaded: its row comes back without one and is unreadable.
  for (const JournalRow& row : database.query(
           "SELECT id,CASE WHEN length(command)<=262144 THEN command ELSE NULL END "
           "command,state,error,retry_at\nFROM mutations WHERE state!='committed' ORDER BY seq "
           "LIMIT 50")) {
    std::optional<JournalInspection::Change> change = changeOf(row);
    // One unreadable row fails the inspection instead of being skipped, so the list never silently
    // lacks a change. Rows beyond the first 50 are not decoded: with 120 waiting, pending is 120
    // and the list holds 50.
    if (!change) throw KessaFailure(KessaFailure::kInvalidData, kUnreadableChange);
    inspection.changes.push_back(std::move(*change));
  }
  return inspection;
}

JournalInspection JournalInspector::inspect(const std::filesystem::path& directory,
                                            const std::string& identity, const std::string& drive) {
  const std::unique_ptr<JournalDatabase> database = JournalDatabase::openReader(directory);
  // A deferred transaction takes its read snapshot at the first query, and the later ones see the
  // same state.
  return JournalTransaction::run(*database, JournalTransaction::Mode::deferred,
                                 [&] { return inspect(*database, identity, drive); });
}

std::optional<JournalInspection> JournalInspector::inspectForAccount(
    const std::filesystem::path& directory, const std::string& identity, const std::string& drive) {
  const std::unique_ptr<JournalDatabase> database = JournalDatabase::openReader(directory);
  return JournalTransaction::run(
      *database, JournalTransaction::Mode::deferred, [&]() -> std::optional<JournalInspection> {
        const std::vector<JournalRow> stored =
            database->query("SELECT value FROM journal_identity WHERE key='identity'");
        const std::string* other = stored.empty() ? nullptr : stored.front().at("value").ifText();
        // Another account's journal is hidden only while nothing of it waits; with waiting
        // changes the identity check below refuses it, so they stay in view.
        if (other && *other != identity && inspect(*database, *other, drive).pending == 0) {
          return std::nullopt;
        }
        return inspect(*database, identity, drive);
      });
}

std::map<std::string, std::string> JournalInspector::identityRows(JournalDatabase& database) {
  std::map<std::string, std::string> rows;
  for (const JournalRow& row : database.query("SELECT key,value FROM journal_identity")) {
    const std::string* key = row.at("key").ifText();
    const std::string* value = row.at("value").ifText();
    // Should a key occur twice, the row read last wins.
    if (key && value) rows[*key] = *value;
  }
  return rows;
}

bool JournalInspector::namesJournal(const std::map<std::string, std::string>& rows,
                                    const std::string& identity, const std::string& drive) {
  const auto is = [&](const char* key, const std::string& expected) {
    const auto found = rows.find(key);
    return found != rows.end() && found->second == expected;
  };
  return (is("schema", "1") || is("schema", "2")) && is("identity", identity) && is("drive", drive);
}

std::string JournalInspector::validateIdentity(JournalDatabase& database,
                                               const std::string& identity,
                                               const std::string& drive) {
  const std::map<std::string, std::string> rows = identityRows(database);
  if (!namesJournal(rows, identity, drive)) {
    throw KessaFailure(KessaFailure::kConflict, kForeignJournal);
  }
  // Cannot throw: namesJournal has just required this row.
  const std::string& schema = rows.at("schema");
  if (schema == "2" &&
      database.query("SELECT name FROM sqlite_master WHERE type='table' AND name IN "
                     "('fs_nodes','fs_links','fs_state')")
              .size() != 3) {
    throw KessaFailure(KessaFailure::kInvalidData, kIncompleteFileSystem);
  }
  return schema;
}

std::set<std::string> JournalInspector::referencedVersions(const std::filesystem::path& directory,
                                                           const std::string& identity,
                                                           const std::string& drive) {
  const std::unique_ptr<JournalDatabase> database = JournalDatabase::openReader(directory);
  return JournalTransaction::run(*database, JournalTransaction::Mode::deferred, [&] {
    // Refused before fs_nodes is read, since only schema "2" is checked for having that table.
    if (validateIdentity(*database, identity, drive) != "2") {
      throw KessaFailure(KessaFailure::kConflict, kOlderSchema);
    }
    std::set<std::string> versions;
    for (const JournalRow& row : database->query("SELECT record,digest FROM fs_nodes")) {
      const Bytes* record = row.at("record").ifBlob();
      const std::string* digest = row.at("digest").ifText();
      // The digest is checked before the record is decoded: damaged bytes are never parsed.
      if (!record || !digest || Sha256::hex(ByteView(*record)) != *digest) {
        throw KessaFailure(KessaFailure::kInvalidData, kUnverifiableDependencies);
      }
      const Json node = json::parse(*record);
      for (const char* key : {"base", "copySource"}) {
        const auto entry = json::optional<FileEntry>(node, key);
        if (!entry) continue;
        // One foreign entry fails the whole call, so the caller never takes an incomplete set for
        // the full list of versions still needed.
        if (entry->drive != drive) {
          throw KessaFailure(KessaFailure::kInvalidData, kUnverifiableDependencies);
        }
        // An entry without a head adds nothing, and nodes that share a version add it once.
        if (entry->head) versions.insert(*entry->head);
      }
    }
    return versions;
  });
}

}  // namespace kessa
