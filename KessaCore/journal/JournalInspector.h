// Read-only questions about one drive's write journal: which saved changes wait and which are
// blocked, whether an open journal belongs to an account identity and drive, which format it
// has, and which cloud versions its tree still rests on. Stateless; the functions block for their
// SQLite work and are safe for concurrent use on different connections.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "KessaCore/journal/JournalDatabase.h"
#include "KessaCore/journal/JournalInspection.h"
#include "platform/FileSystem.h"

namespace kessa {

class JournalInspector {
 public:
  // The schema text of the journal on `database`, "1" or "2", after checking its identity rows
  // (rows whose key or value is not text are ignored). Changes nothing and begins no
  // transaction; the caller's read transaction gives one snapshot. Throws KessaFailure 409
  // kForeignJournal unless "schema" is "1" or "2", "identity" equals `identity` and "drive"
  // equals `drive` (a missing row counts as unequal); 422 kIncompleteFileSystem when a
  // schema "2" journal lacks one of fs_nodes, fs_links and fs_state; the database's failures.
  // The saved changes of the journal in `directory`, read in one snapshot through a read-only
  // connection that is closed on every way out; never writes. Throws
  // JournalDatabase::openReader's failures, inspect()'s on an open database (below) and the
  // database's failures.
  static JournalInspection inspect(const std::filesystem::path& directory,
                                   const std::string& identity, const std::string& drive);
  // As inspect(), but nothing when the journal belongs to another account identity (same drive)
  // and nothing of it waits; a foreign journal with waiting changes fails with 409
  // kForeignJournal, so that they are never hidden.
  static std::optional<JournalInspection> inspectForAccount(const std::filesystem::path& directory,
                                                            const std::string& identity,
                                                            const std::string& drive);
  // Saves a recovery copy of the journal in `directory` as the new folder `destination` (0700):
  // "journal.sqlite", an online backup of the journal in one file (0600); "changes.json", the
  // inspection of that copy; "README.txt", kRecoveryReadme; every file and the folder flushed.
  // The source is only read, and may be written meanwhile by its journal host. Throws what
  // inspect() throws for the source (before anything is made); 409 kChooseNewFolder when the
  // folder cannot be made (an existing one is left untouched); JournalDatabase::backup's
  // failures; inspect()'s for the copy; 507 kCannotSyncCopy or kCannotSyncFolder; the file
  // system's std::system_error for a write or permission change. After a failure once the
  // folder exists, it is removed with all it holds.
  static void saveRecoveryCopy(const std::filesystem::path& directory,
                               const std::filesystem::path& destination,
                               const std::string& identity, const std::string& drive,
                               FileSystem& files = FileSystem::real());

  // inspect() on an open database, inside the caller's read transaction. Throws
  // validateIdentity's failures; 422 kUnverifiableDirectory unless fs_state (schema "2") has
  // exactly one row with a non-negative integer generation; 422 kUnverifiableChanges when a
  // count is not a non-negative integer or a row has an unknown state, negative attempts or a
  // negative retry time; 422 kUnreadableChange when one of the listed rows has no UUID id, a
  // command that is over 256 KiB or does not decode, or a retry time that is not finite.
  static JournalInspection inspect(JournalDatabase& database, const std::string& identity,
                                   const std::string& drive);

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
  static constexpr const char* kUnverifiableDirectory =
      "Cannot verify the saved directory. Pending files have been preserved.";
  static constexpr const char* kUnverifiableChanges =
      "Cannot verify the saved changes. Pending files have been preserved.";
  static constexpr const char* kUnreadableChange =
      "A saved change could not be read. Pending files have been preserved.";
  static constexpr const char* kChooseNewFolder = "Choose a new folder for the recovery copy.";
  static constexpr const char* kCannotSyncCopy = "Cannot synchronize the recovery copy.";
  static constexpr const char* kCannotSyncFolder = "Cannot synchronize the recovery folder.";
  // The names in a recovery copy beside the journal file, and the text of its README: the
  // folder is read by people and by the app: never change.
  static constexpr const char* kChangesFileName = "changes.json";
  static constexpr const char* kReadmeFileName = "README.txt";
  static constexpr const char* kRecoveryReadme =
      "Varnex Kessa recovery copy\n"
      "\n"
      "This folder preserves locally saved changes and the original version dependencies.\n"
      "It contains no login token. It does not include unchanged bytes stored only in the cloud.\n"
      "Keep the entire folder. Reconnect the original account and drive to resume the original "
      "queue.\n"
      "This copy is for recovery; do not replace the live journal while the drive is mounted.\n"
      "Creating this copy did not upload, delete, or clear your original changes.";
  static constexpr const char* kUnverifiableDependencies = "Cannot verify saved file dependencies.";
};

}  // namespace kessa
