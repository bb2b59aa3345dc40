/*
 * Keeps one SQLite handle from constructor to destructor. Failures of exec() come back as a result
 * code, while opening and text() throw.
 */
#include "tests/support/RawDatabase.h"

#include <stdexcept>

namespace kessa::testing {

RawDatabase::RawDatabase(const std::filesystem::path& file, bool create) {
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(file.c_str(), &handle_, flags, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and the destructor does not run
    // after a throwing constructor.
    sqlite3_close_v2(handle_);
    throw std::runtime_error("cannot open " + file.string());
  }
  sqlite3_busy_timeout(handle_, 5000);
}

RawDatabase::~RawDatabase() { sqlite3_close_v2(handle_); }

int RawDatabase::exec(const std::string& sql) {
  return sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, nullptr);
}

std::string RawDatabase::text(const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  // Only the first statement in the text is compiled and run.
  if (sqlite3_prepare_v2(handle_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(handle_));
  }
  std::string result;
  const int code = sqlite3_step(statement);
  if (code == SQLITE_ROW) {
    const auto* cell = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    // An SQL NULL leaves the result empty, just like no row. The text is copied because finalizing
    // frees it.
    if (cell != nullptr) result = cell;
  }
  sqlite3_finalize(statement);
  if (code != SQLITE_ROW && code != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(handle_));
  return result;
}

}  // namespace kessa::testing
