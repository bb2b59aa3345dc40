// Records every SQL statement that runs on a SQLite connection opened during the object's life,
// with the virtual-machine steps it took (the work of its triggers included): the way to see that
// an operation's cost does not grow with a table, without timing it. Connections opened while it
// lives must be closed before it goes. One per process at a time; safe for concurrent use.
#pragma once

#include <sqlite3.h>

#include <mutex>
#include <string>
#include <vector>

namespace kessa::testing {

class StatementTrace {
 public:
  struct Run {
    std::string sql;  // the statement's text as prepared
    int steps = 0;    // virtual-machine steps of this run
  };

  StatementTrace();
  ~StatementTrace();
  StatementTrace(const StatementTrace&) = delete;
  StatementTrace& operator=(const StatementTrace&) = delete;

  // The runs finished since the last call, oldest first; the record starts again empty.
  std::vector<Run> take();

  // REQUIRES: called by the connections' hooks only.
  void finished(Run run);

 private:
  std::mutex mutex_;
  std::vector<Run> runs_;
};

}  // namespace kessa::testing
