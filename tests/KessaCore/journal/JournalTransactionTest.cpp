/*
 * Checks that statements grouped in a JournalTransaction are kept or dropped together, even when
 * the disk fails underneath. The work is passed to JournalTransaction::run as a callable:
 * returning commits it, throwing rolls it back. The fault tests create a FaultInjectingVfs before
 * opening the database, arm it to fail the n-th sync or write, and then compare the rows read by
 * storedRows with those whose commit was reported as done. Reopening the same folder shows what
 * really reached the files.
 */
#include <gtest/gtest.h>

#include <set>

#include "KessaCore/journal/JournalResultCode.h"
#include "KessaCore/journal/JournalTransaction.h"
#include "tests/support/Failures.h"
#include "tests/support/FaultInjectingVfs.h"
#include "tests/support/RawDatabase.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using testing::FaultInjectingVfs;
using testing::TemporaryDirectory;
using Value = JournalDatabase::Value;
using Mode = JournalTransaction::Mode;

std::set<std::int64_t> storedRows(JournalDatabase& database) {
  std::set<std::int64_t> rows;
  // `n` is the INTEGER PRIMARY KEY, so it holds an integer in every row and the dereference below
  // always has a value.
  for (const auto& row : database.query("SELECT n FROM rows"))
    rows.insert(*row.at("n").ifInteger());
  return rows;
}

void insert(JournalDatabase& database, std::int64_t n) {
  // A blob of 6000 bytes does not fit in one page of SQLite's default 4096 bytes, so a single row
  // takes several pages and gives a write fault more places to strike.
  database.query("INSERT INTO rows VALUES(?, ?)", {Value::integer(n), Value::blob(Bytes(6000, 1))});
}

TEST(JournalTransactionTest, CommitsOrRollsBackAsAWhole) {
  TemporaryDirectory root;
  auto database = JournalDatabase::openWriter(root / "j");
  database->query("CREATE TABLE rows(n INTEGER PRIMARY KEY, data BLOB)");
  // The callable's own result is handed through run() once the commit is done.
  const auto count = JournalTransaction::run(*database, Mode::immediate, [&] {
    insert(*database, 1);
    insert(*database, 2);
    return 2;
  });
  EXPECT_EQ(count, 2);
  EXPECT_THROW(JournalTransaction::run(*database, Mode::immediate,
                                       [&] {
                                         // Row 3 is valid by itself and goes in first; it must
                                         // disappear because the duplicate key 1 after it fails.
                                         // That leaves {1, 2}.
                                         insert(*database, 3);
                                         insert(*database, 1);  // a constraint failure
                                       }),
               KessaFailure);
  EXPECT_EQ(storedRows(*database), (std::set<std::int64_t>{1, 2}));

  // A read view sees one snapshot.
  JournalTransaction::run(*database, Mode::deferred,
                          [&] { EXPECT_EQ(storedRows(*database).size(), 2u); });
}

TEST(JournalTransactionTest, AFailedBeginLeavesTheOpenTransactionAlone) {
  TemporaryDirectory root;
  auto database = JournalDatabase::openWriter(root / "j");
  database->query("CREATE TABLE rows(n INTEGER PRIMARY KEY, data BLOB)");
  // Held as an object rather than through run(), so that it is still open when the second begin is
  // tried.
  JournalTransaction outer(*database, Mode::immediate);
  insert(*database, 1);
  // SQLite refuses a BEGIN inside a transaction with SQLITE_ERROR. The failed constructor must not
  // roll back on its way out, since that would undo the outer transaction's row 1.
  EXPECT_KESSA_FAILURE(JournalTransaction inner(*database, Mode::deferred), KessaFailure::kInternal,
                       JournalResultCode::failure(SQLITE_ERROR).message());
  outer.commit();
  EXPECT_EQ(storedRows(*database), std::set<std::int64_t>{1});
}

// A failed sync or disk write may have dropped pages SQLite believes written, so it stops every
// later write of the connection; a full disk only refused the write that needed room, so the
// next one succeeds on the same connection once there is room again.
TEST(JournalTransactionTest, AFailedSyncOrWriteStopsWritesUntilReopenedAndAFullDiskOnlyItsOwn) {
  struct Case {
    const char* name;
    FaultInjectingVfs::Call call;
    int code;
    KessaFailure::Status status;
    // Differs from `code` for I/O errors: the injected extended code 1034 is reported as its
    // primary code, SQLITE_IOERR, which is 10.
    int reported;  // the code the message names
    bool sticky;
  };
  const Case cases[] = {
      {"failed sync", FaultInjectingVfs::Call::sync, SQLITE_IOERR_FSYNC, KessaFailure::kInternal,
       SQLITE_IOERR, true},
      {"failed write", FaultInjectingVfs::Call::write, SQLITE_IOERR_WRITE, KessaFailure::kInternal,
       SQLITE_IOERR, true},
      {"full disk", FaultInjectingVfs::Call::write, SQLITE_FULL, KessaFailure::kNoSpace,
       SQLITE_FULL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultInjectingVfs vfs;
    TemporaryDirectory root;
    auto database = JournalDatabase::openWriter(root / "j");
    database->query("CREATE TABLE rows(n INTEGER PRIMARY KEY, data BLOB)");
    JournalTransaction::run(*database, Mode::immediate, [&] { insert(*database, 1); });
    // Armed after the table and row 1 are committed, so the first matching call belongs to the
    // transaction of row 2.
    vfs.arm(c.call, 1, c.code);
    EXPECT_KESSA_FAILURE(
        JournalTransaction::run(*database, Mode::immediate, [&] { insert(*database, 2); }),
        c.status, JournalResultCode::failure(c.reported).message());
    EXPECT_TRUE(vfs.fired());
    // The disk works again; reading goes on either way.
    EXPECT_EQ(storedRows(*database), std::set<std::int64_t>{1});
    if (c.sticky) {
      // The fault is spent by now, yet the connection refuses both a new transaction and a single
      // statement, with the same message as before.
      EXPECT_KESSA_FAILURE(
          JournalTransaction::run(*database, Mode::immediate, [&] { insert(*database, 3); }),
          c.status, JournalResultCode::failure(c.reported).message());
      EXPECT_KESSA_FAILURE(database->query("CREATE TABLE other(n)"), c.status,
                           JournalResultCode::failure(c.reported).message());
      // Reopening recovers.
      database.reset();
      database = JournalDatabase::openWriter(root / "j");
    }
    // Runs on the reopened connection in the sticky cases and on the original one after a full
    // disk. Row 2 stays absent in both, since its commit failed.
    JournalTransaction::run(*database, Mode::immediate, [&] { insert(*database, 3); });
    EXPECT_EQ(storedRows(*database), (std::set<std::int64_t>{1, 3}));
    database.reset();
    // A new connection reads the rows from the files, not from what the earlier connection
    // remembered.
    auto reopened = JournalDatabase::openWriter(root / "j");
    EXPECT_EQ(reopened->query("PRAGMA integrity_check").at(0).at("integrity_check"),
              Value::text("ok"));
    EXPECT_EQ(storedRows(*reopened), (std::set<std::int64_t>{1, 3}));
  }
}

// Opens the journal and commits one row, with the n-th sync or write failing, for n = 1, 2, ...
// until a run meets no fault. After every run the journal reopens whole: it passes its integrity
// check, every acknowledged row is there, and no row is there that was never attempted.
TEST(JournalTransactionTest, EveryFailingCallKeepsTheJournalSound) {
  struct Fault {
    FaultInjectingVfs::Call call;
    int code;
  };
  const Fault faults[] = {
      {FaultInjectingVfs::Call::sync, SQLITE_IOERR_FSYNC},
      {FaultInjectingVfs::Call::write, SQLITE_FULL},
      {FaultInjectingVfs::Call::write, SQLITE_IOERR_WRITE},
  };
  for (const Fault& fault : faults) {
    FaultInjectingVfs vfs;
    TemporaryDirectory root;
    const auto folder = root / "j";
    // Grows over all runs of one fault, so a late failure that damaged an early row is noticed
    // too.
    std::set<std::int64_t> acknowledged;
    int failures = 0;
    bool fired = true;
    // `nth` is both the call that fails and the number of the row written. Once it exceeds the
    // number of matching calls in a run, nothing fires and the loop ends.
    for (int nth = 1; fired; ++nth) {
      ASSERT_LT(nth, 500) << "the fault keeps firing";
      vfs.arm(fault.call, nth, fault.code);
      try {
        // Opening is inside the try because the fault may strike there already. The connection
        // also closes within this block, while the fault is still armed.
        auto database = JournalDatabase::openWriter(folder);
        JournalTransaction::run(*database, Mode::immediate, [&] {
          // Created in the same transaction as the row, so an early failure takes the table away
          // with it and the next run has to create it again.
          database->query("CREATE TABLE IF NOT EXISTS rows(n INTEGER PRIMARY KEY, data BLOB)");
          insert(*database, nth);
        });
        // Reached only when run() has returned, which is the moment the row counts as
        // acknowledged.
        acknowledged.insert(nth);
      } catch (const KessaFailure& failure) {
        EXPECT_TRUE(failure.status() == KessaFailure::kInternal ||
                    failure.status() == KessaFailure::kNoSpace)
            << failure.message();
        ++failures;
      }
      // Read before disarming and before the check opens the journal, so it speaks of this run
      // alone.
      fired = vfs.fired();
      vfs.disarm();

      auto check = JournalDatabase::openWriter(folder);
      EXPECT_EQ(check->query("PRAGMA integrity_check").at(0).at("integrity_check"),
                Value::text("ok"));
      // If no run has committed yet there is no table, and selecting from it would itself fail.
      const bool hasRows =
          !check->query("SELECT name FROM sqlite_master WHERE name='rows'").empty();
      const std::set<std::int64_t> stored = hasRows ? storedRows(*check) : std::set<std::int64_t>{};
      for (std::int64_t n : acknowledged) EXPECT_TRUE(stored.count(n)) << "lost row " << n;
      // Just an upper bound: a row whose commit reported a failure may still turn up, as nothing
      // was promised about it. A number above `nth` has not been tried yet.
      for (std::int64_t n : stored) EXPECT_LE(n, nth) << "row " << n << " was never written";
    }
    // Shows that the sweep met faults as well as a run that succeeded; without both, the checks
    // above would prove little.
    EXPECT_GT(failures, 0);
    EXPECT_FALSE(acknowledged.empty());
  }
}

}  // namespace
}  // namespace kessa
