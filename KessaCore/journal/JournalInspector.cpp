#include "KessaCore/journal/JournalInspector.h"

#include "KessaCore/client/records/FileEntry.h"
#include "KessaCore/client/records/KessaFailure.h"
#include "KessaCore/journal/JournalTransaction.h"
#include "platform/Sha256.h"

namespace kessa {

std::map<std::string, std::string> JournalInspector::identityRows(JournalDatabase& database) {
  std::map<std::string, std::string> rows;
  for (const JournalRow& row : database.query("SELECT key,value FROM journal_identity")) {
    const std::string* key = row.at("key").ifText();
    const std::string* value = row.at("value").ifText();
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
        if (entry->drive != drive) {
          throw KessaFailure(KessaFailure::kInvalidData, kUnverifiableDependencies);
        }
        if (entry->head) versions.insert(*entry->head);
      }
    }
    return versions;
  });
}

}  // namespace kessa
