#include "KessaCore/journal/JournalInspector.h"

#include <map>

#include "KessaCore/client/records/KessaFailure.h"

namespace kessa {

std::string JournalInspector::validateIdentity(JournalDatabase& database,
                                               const std::string& identity,
                                               const std::string& drive) {
  std::map<std::string, std::string> stored;
  for (const JournalRow& row : database.query("SELECT key,value FROM journal_identity")) {
    const std::string* key = row.at("key").ifText();
    const std::string* value = row.at("value").ifText();
    if (key && value) stored[*key] = *value;
  }
  const auto matches = [&](const char* key, const std::string& expected) {
    const auto found = stored.find(key);
    return found != stored.end() && found->second == expected;
  };
  const auto schema = stored.find("schema");
  const bool known = schema != stored.end() && (schema->second == "1" || schema->second == "2");
  if (!known || !matches("identity", identity) || !matches("drive", drive)) {
    throw KessaFailure(KessaFailure::kConflict, kForeignJournal);
  }
  if (schema->second == "2" &&
      database.query("SELECT name FROM sqlite_master WHERE type='table' AND name IN "
                     "('fs_nodes','fs_links','fs_state')")
              .size() != 3) {
    throw KessaFailure(KessaFailure::kInvalidData, kIncompleteFileSystem);
  }
  return schema->second;
}

}  // namespace kessa
