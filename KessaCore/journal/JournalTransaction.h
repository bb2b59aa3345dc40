// One group of statements that must be atomic on a journal connection: "BEGIN IMMEDIATE" (or
// "BEGIN" for a read-only view) when made, "COMMIT" on commit(), and "ROLLBACK" when it goes
// uncommitted, whose own failure is dropped so that the first failure is the one that leaves.
// One owner, one thread; the database must outlive it.
#pragma once

#include <type_traits>
#include <utility>

#include "KessaCore/journal/JournalDatabase.h"

namespace kessa {

class JournalTransaction {
 public:
  enum class Mode {
    immediate,  // takes the write lock at once: every group that writes
    deferred,   // takes locks as statements need them: read-only views
  };

  // Sends "BEGIN IMMEDIATE" or "BEGIN". Throws the database's failure; nothing is begun then.
  JournalTransaction(JournalDatabase& database, Mode mode);
  // Sends "ROLLBACK" unless commit() succeeded.
  ~JournalTransaction();
  JournalTransaction(const JournalTransaction&) = delete;
  JournalTransaction& operator=(const JournalTransaction&) = delete;

  // Sends "COMMIT". Throws the database's failure; the transaction is then rolled back on release.
  void commit();

  // Runs `body` inside a transaction of `mode` and commits; returns what `body` returns. A
  // failure of BEGIN, of `body` or of COMMIT leaves unchanged (after the rollback).
  template <class Body>
  static auto run(JournalDatabase& database, Mode mode, Body&& body) {
    JournalTransaction transaction(database, mode);
    if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
      body();
      transaction.commit();
    } else {
      auto result = body();
      transaction.commit();
      return result;
    }
  }

 private:
  JournalDatabase& database_;
  bool committed_ = false;
};

}  // namespace kessa
