/*
 * Builds a minimal journal with plain SQL, opening the database anew for each exec(). The
 * constructor must succeed before setNodes() can work, because it makes the tables.
 */
#include "tests/support/DependencyJournal.h"

#include <stdexcept>

#include "KessaCore/journal/JournalDatabase.h"
#include "platform/Sha256.h"
#include "tests/support/RawDatabase.h"

namespace kessa::testing {

DependencyJournal::DependencyJournal(std::filesystem::path folder, const std::string& identity,
                                     const std::string& drive)
    : folder_(std::move(folder)) {
  std::filesystem::create_directories(folder_);
  std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
  // The values are pasted into the SQL, so neither may contain a single quote. The tables are
  // created unconditionally: a folder that already holds this journal makes the constructor throw.
  const int created = exec(
      "CREATE TABLE journal_identity(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
      "INSERT INTO journal_identity VALUES('schema','2'),('identity','" +
      identity + "'),('drive','" + drive +
      "');"
      "CREATE TABLE fs_nodes(record BLOB, digest TEXT);"
      "CREATE TABLE fs_links(parent TEXT);"
      "CREATE TABLE fs_state(generation INTEGER);"
      "INSERT INTO fs_state VALUES(0);");
  if (created != SQLITE_OK) throw std::runtime_error("the dependency journal was not made");
  std::filesystem::permissions(
      folder_ / JournalDatabase::kFileName,
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Called for the lock file it leaves behind; the result is not kept.
  FileLock::open(folder_ / JournalDatabase::kLockName);
}

void DependencyJournal::setNodes(const std::vector<Json>& records) const {
  std::string sql = "DELETE FROM fs_nodes;";
  for (const Json& record : records) {
    // Blob and digest come from this same text, which is what makes them agree. Hex also avoids
    // quoting: "{}" is stored as X'7b7d'.
    const std::string text = json::write(record);
    sql += "INSERT INTO fs_nodes VALUES(X'" + lowercaseHex(bytesOf(text)) + "','" +
           Sha256::hex(text) + "');";
  }
  if (exec(sql) != SQLITE_OK) throw std::runtime_error("the nodes were not written");
}

int DependencyJournal::exec(const std::string& sql) const {
  RawDatabase database(folder_ / JournalDatabase::kFileName, true);
  return database.exec(sql);
}

}  // namespace kessa::testing
