// One prepared statement on a journal connection, finalized when the object goes unless it was
// handed back with release(). Used by one thread at a time; the connection must outlive it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "KessaCore/journal/JournalSql.h"
#include "KessaCore/journal/JournalValue.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kessa {

// One result row: column name to value; a later column of the same name replaces an earlier one.
using JournalRow = std::map<std::string, JournalValue>;

class JournalStatement {
 public:
  // Prepares the whole of `sql` as one statement (the text is not split; SQLite ignores what
  // follows the first statement). Throws the JournalResultCode failure of the prepare.
  JournalStatement(sqlite3* connection, JournalSql sql);
  // Takes over `prepared` (from an earlier release(); may be null for a text without a
  // statement), reset and without bindings.
  explicit JournalStatement(sqlite3_stmt* prepared) : statement_(prepared) {}
  ~JournalStatement();
  JournalStatement(const JournalStatement&) = delete;
  JournalStatement& operator=(const JournalStatement&) = delete;

  // Binds `values` to parameters 1, 2, 3 ... in order: texts and blobs are copied at once, an
  // empty blob is a zero-length blob (never NULL). Throws the JournalResultCode failure of a
  // bind that fails (a value beyond SQLite's length limit included).
  void bind(const std::vector<JournalValue>& values);
  // Runs the statement to its next row: true when a row is ready, false when it is done. Throws
  // the JournalResultCode failure of any other outcome, whose code failedCode() then gives.
  bool step();
  // The result code of the step that failed; SQLITE_OK while none has.
  int failedCode() const { return failedCode_; }
  // True unless the statement itself changes the database (transaction control, as SQLite
  // sees it, does not).
  bool readOnly() const;
  // The row step() has just made ready. Text cells that are not valid UTF-8 are repaired with
  // U+FFFD; a zero-length blob is an empty blob.
  JournalRow row() const;
  // Resets the statement, clears its bindings and gives it up to the caller, who keeps it for
  // the next run of the same text; the object holds nothing afterwards.
  sqlite3_stmt* release();

 private:
  sqlite3_stmt* statement_ = nullptr;  // none for a text without a statement (blank, comments)
  int failedCode_ = 0;
};

}  // namespace kessa
