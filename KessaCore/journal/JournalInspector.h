// Read-only questions about one drive's write journal. So far: whether an open journal belongs
// to an account identity and drive, which format it has, and which cloud versions its tree still
// rests on. Stateless; the functions block for their SQLite work and are safe for concurrent use
// on different connections.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "KessaCore/journal/JournalDatabase.h"

namespace kessa {

class JournalInspector {
 public:
  // The schema text of the journal on `database`, "1" or "2", after checking its identity rows
  // (rows whose key or value is not text are ignored). Changes nothing and begins no
  // transaction; the caller's read transaction gives one snapshot. Throws KessaFailure 409
  // kForeignJournal unless "schema" is "1" or "2", "identity" equals `identity` and "drive"
  // equals `drive` (a missing row counts as unequal); 422 kIncompleteFileSystem when a
  // schema "2" journal lacks one of fs_nodes, fs_links and fs_state; the database's failures.
  static std::string validateIdentity(JournalDatabase& database, const std::string& identity,
                                      const std::string& drive);

  // The rows of journal_identity whose key and value are both text, by key. Throws the
  // database's failures.
  static std::map<std::string, std::string> identityRows(JournalDatabase& database);
  // True when `rows` hold a known schema ("1" or "2"), `identity` and `drive`; a missing row is
  // a mismatch.
  static bool namesJournal(const std::map<std::string, std::string>& rows,
                           const std::string& identity, const std::string& drive);

  // The cloud versions the journal in `directory` still depends on: the heads of every tree
  // node's "base" (the uploaded version under local changes) and "copySource" (the source of a
  // saved copy). Reads one snapshot through a read-only connection that it closes on every way
  // out; never writes. Throws JournalDatabase::openReader's failures, validateIdentity's,
  // KessaFailure 409 kOlderSchema for a schema "1" journal, 422 kUnverifiableDependencies for a
  // node record that is not a blob, whose digest is missing or differs, or that names an entry of
  // another drive, DecodingError for a record that does not decode, and the database's failures.
  static std::set<std::string> referencedVersions(const std::filesystem::path& directory,
                                                  const std::string& identity,
                                                  const std::string& drive);

  static constexpr const char* kForeignJournal =
      "Saved changes belong to a different connection or app format. Reconnect the original "
      "account to recover them.";
  static constexpr const char* kIncompleteFileSystem =
      "The saved filesystem is incomplete. Pending files have been preserved.";
  static constexpr const char* kOlderSchema =
      "Older saved changes must finish before offline versions can be cleaned up.";
  static constexpr const char* kUnverifiableDependencies = "Cannot verify saved file dependencies.";
};

}  // namespace kessa
