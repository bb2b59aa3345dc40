/*
 * Wraps a prepared SQLite statement: values are bound first, each step then yields at most one
 * row, and row() copies that row out. A text without a statement leaves the handle null, which the
 * methods treat as a statement that is done at once. The handle is finalized by the destructor
 * unless release() has reset it and passed it on for reuse, when another object can adopt it.
 * Failing SQLite codes leave as exceptions made by JournalResultCode.
 */
#include "KessaCore/journal/JournalStatement.h"

#include <sqlite3.h>

#include "KessaCore/journal/JournalResultCode.h"
#include "platform/UnicodeText.h"

namespace kessa {
namespace {

// Returns the raw SQLite code and leaves throwing to the caller. SQLITE_TRANSIENT makes SQLite
// copy texts and blobs, so the values may go away before the first step.
int bindOne(sqlite3_stmt* statement, int index, const JournalValue& value) {
  switch (value.kind()) {
    case JournalValue::Kind::text: {
      // The whole text, also past a zero byte, so nothing bound is cut short.
      const std::string& text = *value.ifText();
      return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
    }
    case JournalValue::Kind::integer:
      return sqlite3_bind_int64(statement, index, *value.ifInteger());
    case JournalValue::Kind::real:
      return sqlite3_bind_double(statement, index, *value.ifReal());
    case JournalValue::Kind::blob: {
      const Bytes& bytes = *value.ifBlob();
      // A null data pointer would bind NULL: an empty blob must stay a blob.
      if (bytes.empty()) return sqlite3_bind_zeroblob(statement, index, 0);
      return sqlite3_bind_blob64(statement, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    }
    case JournalValue::Kind::null:
      break;
  }
  return sqlite3_bind_null(statement, index);
}

JournalValue column(sqlite3_stmt* statement, int index) {
  switch (sqlite3_column_type(statement, index)) {
    case SQLITE_INTEGER:
      return JournalValue::integer(sqlite3_column_int64(statement, index));
    case SQLITE_FLOAT:
      return JournalValue::real(sqlite3_column_double(statement, index));
    case SQLITE_TEXT: {
      // The text is fetched before its size: the fetch may convert the cell to UTF-8, and the byte
      // count must be that of the converted text.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, index));
      return JournalValue::text(text == nullptr ? std::string()
                                                : UnicodeText::repairingUtf8({text, size}));
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, index));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, index));
      // SQLite's pointer is valid only until the statement moves on, so the bytes are copied. A
      // zero-length blob comes back as a null pointer and becomes an empty blob.
      return JournalValue::blob(bytes == nullptr ? Bytes() : Bytes(bytes, bytes + size));
    }
    default:
      return JournalValue::null();
  }
}

}  // namespace

JournalStatement::JournalStatement(sqlite3* connection, JournalSql sql) {
  const int code = sqlite3_prepare_v2(connection, sql.text(), -1, &statement_, nullptr);
  if (code != SQLITE_OK) {
    // The destructor does not run for a constructor that throws, so the handle is finalized here;
    // finalizing null does nothing.
    sqlite3_finalize(statement_);
    statement_ = nullptr;
    throw JournalResultCode::failure(code);
  }
}

JournalStatement::~JournalStatement() { sqlite3_finalize(statement_); }

sqlite3_stmt* JournalStatement::release() {
  sqlite3_stmt* released = statement_;
  statement_ = nullptr;
  if (released != nullptr) {
    // The reset repeats the code of a step that failed, which was thrown already.
    sqlite3_reset(released);
    // A reset alone keeps the bound values, so they would otherwise carry over into the next run.
    sqlite3_clear_bindings(released);
  }
  failedCode_ = 0;
  return released;
}

// SQLite numbers parameters from 1. Parameters beyond the end of the list stay unbound and read as
// NULL, while a value too many fails with SQLITE_RANGE.
void JournalStatement::bind(const std::vector<JournalValue>& values) {
  int index = 1;
  for (const JournalValue& value : values) {
    // A text without a statement has no parameters: binding there is SQLite's range error.
    const int code = statement_ == nullptr ? SQLITE_RANGE : bindOne(statement_, index, value);
    JournalResultCode::check(code);
    ++index;
  }
}

bool JournalStatement::step() {
  if (statement_ == nullptr) return false;
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  // Kept before the throw so that the caller can still ask for the exact code after catching the
  // failure.
  failedCode_ = code;
  throw JournalResultCode::failure(code);
}

bool JournalStatement::readOnly() const {
  return statement_ == nullptr || sqlite3_stmt_readonly(statement_) != 0;
}

JournalRow JournalStatement::row() const {
  JournalRow row;
  const int count = sqlite3_column_count(statement_);
  for (int index = 0; index < count; ++index) {
    const char* name = sqlite3_column_name(statement_, index);
    // SQLite gives a null name when it runs out of memory, and a std::string key cannot be made
    // from null.
    if (name == nullptr) throw JournalResultCode::failure(SQLITE_NOMEM);
    row.insert_or_assign(name, column(statement_, index));
  }
  return row;
}

}  // namespace kessa
