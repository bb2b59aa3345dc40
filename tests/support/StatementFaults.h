// Fails a chosen SQL statement: while armed, the n-th statement that begins to run on any SQLite
// connection opened during the object's life ends with SQLITE_INTERRUPT before it returns, so
// that a countdown can fail each statement of one operation in turn. Connections opened while it
// lives must be closed before it goes. One per process at a time; safe for concurrent use.
#pragma once

#include <sqlite3.h>

#include <mutex>

namespace kessa::testing {

class StatementFaults {
 public:
  StatementFaults();
  ~StatementFaults();
  StatementFaults(const StatementFaults&) = delete;
  StatementFaults& operator=(const StatementFaults&) = delete;

  // The `nth` statement from now (1 = the next one) fails; the others run.
  void arm(int nth);
  void disarm();
  // True once the armed statement has failed.
  bool fired() const;

  // REQUIRES: called by the connections' hooks only.
  void statementBegins();
  bool interrupting() const;

 private:
  mutable std::mutex mutex_;
  bool armed_ = false;
  int remaining_ = 0;
  bool failing_ = false;  // the statement running now is the armed one
  bool fired_ = false;
};

}  // namespace kessa::testing
