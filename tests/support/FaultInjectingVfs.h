// A SQLite file-system layer over the default one that fails a chosen call: the n-th sync or
// write from the moment it is armed, once or (a disk that stays full) from then on; it also counts
// the sleeps of connections that wait for a lock. While the
// object lives it is the process's default layer, so every connection opened meanwhile goes through
// it; connections must be closed before it goes. One per process at a time; safe for concurrent
// use.
#pragma once

#include <sqlite3.h>

#include <mutex>

namespace kessa::testing {

class FaultInjectingVfs {
 public:
  enum class Call { sync, write };
  // Whether the calls after the failing one fail too.
  enum class Persistence { transient, persistent };

  FaultInjectingVfs();
  ~FaultInjectingVfs();
  FaultInjectingVfs(const FaultInjectingVfs&) = delete;
  FaultInjectingVfs& operator=(const FaultInjectingVfs&) = delete;

  // The `nth` call of `call` from now (1 = the next one) returns `code` without reaching the
  // disk; the calls before it pass through, and so do those after it unless `persistent`, when
  // they fail the same way until disarm().
  void arm(Call call, int nth, int code, Persistence persistence = Persistence::transient);
  void disarm();
  // True once the armed call has failed.
  bool fired() const;
  // How many times a connection has slept in the layer: SQLite's busy wait sleeps here while
  // another connection holds a lock it needs, so a count that grows shows a connection waiting.
  int sleeps() const;

  // REQUIRES: called by the layer only.
  int intercept(Call call);
  void slept();
  sqlite3_vfs* underlying() const { return underlying_; }

 private:
  sqlite3_vfs* underlying_;
  sqlite3_vfs vfs_{};

  mutable std::mutex mutex_;
  bool armed_ = false;
  Call call_ = Call::sync;
  int remaining_ = 0;
  int code_ = SQLITE_OK;
  Persistence persistence_ = Persistence::transient;
  bool fired_ = false;
  int sleeps_ = 0;
};

}  // namespace kessa::testing
