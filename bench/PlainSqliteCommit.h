// The baseline of durable writes: plain SQLite with the journal's settings, one row of the queue's
// shape inserted and committed per call. One thread.
#pragma once

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/Bytes.h"
#include "platform/Uuid.h"

namespace kessa {

class PlainSqliteCommit {
 public:
  explicit PlainSqliteCommit(const std::filesystem::path& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) std::abort();
    // What the journal sets, in its order.
    for (const char* sql :
         {"PRAGMA auto_vacuum=INCREMENTAL", "PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL",
          "PRAGMA fullfsync=ON", "PRAGMA checkpoint_fullfsync=ON", "PRAGMA trusted_schema=OFF",
          "PRAGMA secure_delete=ON", "PRAGMA journal_size_limit=16777216"}) {
      sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    }
    sqlite3_exec(db_,
                 "CREATE TABLE rows(seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT UNIQUE NOT "
                 "NULL, command BLOB NOT NULL, payload BLOB NOT NULL, digest TEXT NOT NULL)",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db_, "INSERT INTO rows(id,command,payload,digest) VALUES(?,?,?,?)", -1,
                       &insert_, nullptr);
  }
  ~PlainSqliteCommit() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }
  PlainSqliteCommit(const PlainSqliteCommit&) = delete;
  PlainSqliteCommit& operator=(const PlainSqliteCommit&) = delete;

  // Inserts one row in its own immediate transaction; false when it was not committed.
  bool commit(ByteView command, ByteView payload) {
    const std::string id = Uuid::random().text();
    const std::string digest(64, 'a');
    sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_bind_text(insert_, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert_, 2, command.data(), static_cast<int>(command.size()), SQLITE_STATIC);
    sqlite3_bind_blob(insert_, 3, payload.data(), static_cast<int>(payload.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert_, 4, digest.c_str(), -1, SQLITE_TRANSIENT);
    const bool inserted = sqlite3_step(insert_) == SQLITE_DONE;
    sqlite3_reset(insert_);
    return sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && inserted;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

}  // namespace kessa
