// A plain SQLite connection to a database file, for tests that look at or change journal files
// behind the journal's back. One owner, one thread.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace kessa::testing {

class RawDatabase {
 public:
  // Opens `file` read-write (creating it when `create`); throws std::runtime_error on failure.
  explicit RawDatabase(const std::filesystem::path& file, bool create = false);
  ~RawDatabase();
  RawDatabase(const RawDatabase&) = delete;
  RawDatabase& operator=(const RawDatabase&) = delete;

  // Runs `sql` (several statements allowed); returns SQLite's result code.
  int exec(const std::string& sql);
  // The first column of the first row of `sql` as text; empty when there is no row. Throws
  // std::runtime_error when the statement fails.
  std::string text(const std::string& sql);
  sqlite3* handle() const { return handle_; }

 private:
  sqlite3* handle_ = nullptr;
};

}  // namespace kessa::testing
