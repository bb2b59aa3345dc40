/*
 * Drives the journal database against real files in temporary folders and checks the files it
 * leaves, the rows it returns and the failures it raises. A writer holds a lock on its folder for
 * as long as it is open, so a test that opens the same folder again first resets or closes the
 * earlier writer, unless the refusal is the point. Readers share the folder with a writer and take
 * no lock. Disk faults come from a file system object handed to the open, competing connections
 * from a raw SQLite handle, and competing writers from child processes.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>

#include "KessaCore/journal/JournalDatabase.h"
#include "KessaCore/journal/JournalResultCode.h"
#include "KessaCore/journal/JournalTransaction.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Failures.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/Files.h"
#include "tests/support/RawDatabase.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using testing::ChildProcess;
using testing::FaultInjectingFileSystem;
using testing::PipeSignal;
using testing::RawDatabase;
using testing::TemporaryDirectory;
using Value = JournalDatabase::Value;

// Expected along with kConflict, both when a second writer is refused and when the lock file turns
// out to be a symbolic link.
constexpr const char* kInUse = "This drive's local journal is already in use.";
constexpr const char* kCannotOpen =
    "Cannot open the local write journal. Your pending files have been preserved.";
constexpr const char* kClosed = "The local journal has been closed.";

// Expected text for a failed statement, built from the SQLite code, so these tests pin the code
// and leave the wording to JournalResultCode.
std::string sqliteFailure(int code) { return JournalResultCode::failure(code).message(); }

// Reads one column of a result that should have exactly one row. A wrong row count is recorded
// without ending the test, and an empty result yields a default Value so that front() is not
// called on an empty container.
Value cell(JournalDatabase& database, JournalSql sql, const char* column) {
  const auto rows = database.query(sql);
  EXPECT_EQ(rows.size(), 1u);
  return rows.empty() ? Value() : rows.front().at(column);
}

// The bytes the disk gave the file at `path`; -1 when there is none.
std::int64_t allocatedBytes(const std::filesystem::path& path) {
  struct stat status {};
  // st_blocks counts units of 512 bytes on Linux whatever the file system's block size, so 8
  // blocks are 4096 bytes. Unlike the file's length, it shows a sparse file as small. A missing
  // file gives -1, which stays distinct from the 0 of an existing file without blocks.
  return ::stat(path.c_str(), &status) == 0 ? std::int64_t{status.st_blocks} * 512 : -1;
}

TEST(JournalDatabaseTest, WriterOpenMakesAPrivateDurableJournal) {
  TemporaryDirectory root;
  // Neither level exists yet, so the open has to create both, and the mode of each is checked
  // below.
  const auto folder = root / "drive" / "write-journal";
  auto database = JournalDatabase::openWriter(folder);
  EXPECT_TRUE(database->holdsWriterLock());
  EXPECT_EQ(testing::modeOf(root / "drive"), 0700u);
  EXPECT_EQ(testing::modeOf(folder), 0700u);
  EXPECT_EQ(testing::modeOf(folder / "journal.sqlite"), 0600u);
  EXPECT_EQ(testing::modeOf(folder / "writer.lock"), 0600u);

  struct Setting {
    JournalSql sql;
    const char* column;
    Value expected;
  };
  const Setting settings[] = {
      {"PRAGMA journal_mode", "journal_mode", Value::text("wal")},
      {"PRAGMA synchronous", "synchronous", Value::integer(2)},
      {"PRAGMA fullfsync", "fullfsync", Value::integer(1)},
      {"PRAGMA checkpoint_fullfsync", "checkpoint_fullfsync", Value::integer(1)},
      {"PRAGMA auto_vacuum", "auto_vacuum", Value::integer(2)},
      {"PRAGMA secure_delete", "secure_delete", Value::integer(1)},
      {"PRAGMA trusted_schema", "trusted_schema", Value::integer(0)},
      {"PRAGMA journal_size_limit", "journal_size_limit", Value::integer(16777216)},
      {"PRAGMA busy_timeout", "timeout", Value::integer(1000)},
  };
  for (const Setting& setting : settings) {
    EXPECT_EQ(cell(*database, setting.sql, setting.column), setting.expected) << setting.sql.text();
  }

  // The name filter drops SQLite's own tables, such as the sqlite_sequence that AUTOINCREMENT
  // brings. Sorting by name puts journal_identity at index 0 and mutations at index 1.
  const auto tables = database->query(
      "SELECT name, sql FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER "
      "BY name");
  ASSERT_EQ(tables.size(), 2u);
  // sqlite_master keeps the text of the CREATE statement as it was written, so even a changed
  // space or line break in the schema fails these comparisons.
  EXPECT_EQ(tables[0].at("sql"),
            Value::text("CREATE TABLE journal_identity(key TEXT PRIMARY KEY,value TEXT NOT NULL)"));
  EXPECT_EQ(
      tables[1].at("sql"),
      Value::text("CREATE TABLE mutations(\n"
                  "  seq INTEGER PRIMARY KEY AUTOINCREMENT,id TEXT UNIQUE NOT NULL,\n"
                  "  command BLOB NOT NULL,payload BLOB NOT NULL,digest TEXT NOT NULL,\n"
                  "  state TEXT NOT NULL DEFAULT 'pending',attempts INTEGER NOT NULL DEFAULT 0,\n"
                  "  retry_at REAL NOT NULL DEFAULT 0,error INTEGER,response BLOB)"));
  // The UNIQUE on id makes an automatic index whose sql is NULL. Filtering those out leaves
  // indexes made by a CREATE INDEX, and there must be none.
  EXPECT_TRUE(database
                  ->query("SELECT * FROM sqlite_master WHERE type='index' AND tbl_name='mutations' "
                          "AND sql IS NOT NULL")
                  .empty());
}

// The writer keeps room in reserve: a private file whose blocks the disk really gave, which it
// gives back on demand and makes again, whole or not at all. A reader keeps none.
TEST(JournalDatabaseTest, TheWriterKeepsARoomReserveItCanGiveBackAndMakeAgain) {
  TemporaryDirectory root;
  const auto folder = root / "write-journal";
  const auto reserve = folder / JournalDatabase::kReserveName;
  // Looks at the disk again on each call, since the file comes and goes during the test.
  const auto allocated = [&] { return allocatedBytes(reserve); };
  auto database = JournalDatabase::openWriter(folder);
  EXPECT_GE(allocated(), JournalDatabase::kReserveBytes);
  EXPECT_EQ(testing::modeOf(reserve), 0600u);
  EXPECT_TRUE(database->releaseReserve());
  EXPECT_EQ(allocated(), -1);
  EXPECT_FALSE(database->releaseReserve()) << "a reserve given back twice";
  auto reader = JournalDatabase::openReader(folder);
  // Asked while the reserve is absent; with the writer's file still in place, a reserve made by
  // the reader would go unnoticed.
  reader->keepReserve();
  EXPECT_EQ(allocated(), -1) << "a reader made a reserve";
  database->keepReserve();
  EXPECT_GE(allocated(), JournalDatabase::kReserveBytes);
  // Asking again with the reserve already in place must leave it whole.
  database->keepReserve();
  EXPECT_GE(allocated(), JournalDatabase::kReserveBytes);
  // A reopened writer keeps the one it finds.
  database.reset();
  // The reset has to come before this line: the right-hand side runs before the assignment drops
  // the old writer, so the open would meet that writer's lock and be refused.
  database = JournalDatabase::openWriter(folder);
  EXPECT_GE(allocated(), JournalDatabase::kReserveBytes);
}

// A reserve the disk cannot give whole is not kept in part: the writer opens and writes without
// one, and makes it once the disk has room. Each row fails one of the reserve's file calls.
TEST(JournalDatabaseTest, AReserveTheDiskCannotGiveIsLeftOutAndMadeOnceItCan) {
  using Call = FaultInjectingFileSystem::Call;
  // `error` is the errno that the failing call reports.
  struct Case {
    const char* name;
    Call call;
    int error;
  };
  const Case cases[] = {
      {"a full disk at the allocation", Call::allocate, ENOSPC},
      {"a failing disk at the allocation", Call::allocate, EIO},
      {"a file that cannot be made", Call::open, EACCES},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TemporaryDirectory root;
    const auto folder = root / "write-journal";
    const auto reserve = folder / JournalDatabase::kReserveName;
    // A new object for each row, so the call counts start from zero and no fault carries over.
    FaultInjectingFileSystem files;
    // The reserve's is the open's last call of that kind: count them on an open of another folder.
    JournalDatabase::openWriter(root / "counting", files).reset();
    // The count runs from the moment of arming. If the counting open made 3 calls of this kind,
    // the third one of the next open fails, and that is the reserve's. This holds only while the
    // reserve comes last among the open's calls of that kind.
    files.arm(row.call, static_cast<int>(files.calls(row.call)), row.error);
    auto database = JournalDatabase::openWriter(folder, files);
    // Without this check a row could pass although its fault was never reached.
    EXPECT_TRUE(files.fired());
    EXPECT_FALSE(std::filesystem::exists(reserve)) << "a reserve kept in part";
    database->query("INSERT INTO journal_identity VALUES('schema','1')");
    EXPECT_FALSE(database->releaseReserve());
    // The fault strikes once, so this attempt gets through on the same open writer, without a
    // reopen.
    database->keepReserve();
    EXPECT_GE(allocatedBytes(reserve), JournalDatabase::kReserveBytes);
  }
}

// On a disk too small for the reserve (a real tmpfs of 4 MiB, as root) the journal still opens
// and takes changes, and leaves no part of a reserve behind.
TEST(JournalDatabaseTest, ADiskTooSmallForTheReserveStillTakesChanges) {
  TemporaryDirectory root;
  const auto disk = root / "disk";
  std::filesystem::create_directory(disk);
  // Mounting needs privileges that an ordinary test run lacks; the test is then skipped, not
  // failed.
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=4m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  {
    // The inner block closes the writer before the tmpfs is detached, so the journal's files are
    // no longer in use when their disk goes away.
    auto database = JournalDatabase::openWriter(disk / "write-journal");
    database->query("INSERT INTO journal_identity VALUES('schema','1')");
    EXPECT_EQ(cell(*database, "SELECT value FROM journal_identity", "value"), Value::text("1"));
    EXPECT_FALSE(std::filesystem::exists(disk / "write-journal" / JournalDatabase::kReserveName));
  }
  ::umount2(disk.c_str(), MNT_DETACH);
}

// A reserve that cannot be removed is reported as not given back, and the journal goes on.
TEST(JournalDatabaseTest, AReserveThatCannotBeRemovedIsNotGivenBack) {
  TemporaryDirectory root;
  const auto reserve = root / "write-journal" / JournalDatabase::kReserveName;
  FaultInjectingFileSystem files;
  auto database = JournalDatabase::openWriter(root / "write-journal", files);
  // Fails only the next unlink. The second release then succeeds, which shows that the failed one
  // did not make the writer forget the reserve it still has.
  files.arm(FaultInjectingFileSystem::Call::unlink, 1);
  EXPECT_FALSE(database->releaseReserve());
  EXPECT_TRUE(std::filesystem::exists(reserve));
  EXPECT_TRUE(database->releaseReserve());
  EXPECT_FALSE(std::filesystem::exists(reserve));
}

// The check after SQLite's open sees the file as the writer's file calls do: a journal file that
// reads as wider than 0600 there is refused, and nothing stays held.
TEST(JournalDatabaseTest, AJournalFileThatReadsAsWiderIsRefused) {
  TemporaryDirectory root;
  const auto folder = root / "write-journal";
  FaultInjectingFileSystem files;
  // A file that is really 0644 gets narrowed by the open, as the next test shows. The mode posed
  // here still reads as wide afterwards, so the later check has something to refuse.
  files.pose(folder / "journal.sqlite", std::nullopt, 0644);
  EXPECT_KESSA_FAILURE(JournalDatabase::openWriter(folder, files), KessaFailure::kNoSpace,
                       kCannotOpen);
  // Opens the same folder without the posed mode; a lock left over from the refused open would
  // make this throw.
  EXPECT_NO_THROW(JournalDatabase::openWriter(folder));
}

TEST(JournalDatabaseTest, WriterOpenNarrowsAWiderFolderAndFileAndKeepsTheirData) {
  TemporaryDirectory root;
  const auto folder = root / "write-journal";
  // The modes are set by chmod after creation because the umask affects what a creating call
  // yields, while chmod sets the exact bits.
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), 0755);
  {
    // The block closes this connection before the writer opens. A database made this way starts
    // with SQLite's default rollback journal, so the switch to WAL checked at the end is the
    // writer's doing.
    RawDatabase raw(folder / "journal.sqlite", /*create=*/true);
    ASSERT_EQ(raw.exec("CREATE TABLE kept(x); INSERT INTO kept VALUES('still here')"), SQLITE_OK);
  }
  ::chmod((folder / "journal.sqlite").c_str(), 0644);
  auto database = JournalDatabase::openWriter(folder);
  EXPECT_EQ(testing::modeOf(folder), 0700u);
  EXPECT_EQ(testing::modeOf(folder / "journal.sqlite"), 0600u);
  EXPECT_EQ(cell(*database, "SELECT x FROM kept", "x"), Value::text("still here"));
  EXPECT_EQ(cell(*database, "PRAGMA journal_mode", "journal_mode"), Value::text("wal"));
}

TEST(JournalDatabaseTest, WriterOpenRefusesLinksAndLeavesNothingHeld) {
  TemporaryDirectory root;
  const auto folder = root / "write-journal";
  std::filesystem::create_directory(folder);
  // Both the text and the 0644 mode are checked afterwards: following the link could overwrite the
  // target or narrow it to 0600.
  testing::writeFile(root / "elsewhere", "not a journal", 0644);
  std::filesystem::create_symlink(root / "elsewhere", folder / "journal.sqlite");
  EXPECT_KESSA_FAILURE(JournalDatabase::openWriter(folder), KessaFailure::kNoSpace, kCannotOpen);
  EXPECT_EQ(testing::readFile(root / "elsewhere"), "not a journal");
  EXPECT_EQ(testing::modeOf(root / "elsewhere"), 0644u);

  // The failed open gave up the lock: with the link gone the next open succeeds.
  std::filesystem::remove(folder / "journal.sqlite");
  EXPECT_NO_THROW(JournalDatabase::openWriter(folder));

  const auto other = root / "other";
  std::filesystem::create_directory(other);
  std::filesystem::create_symlink(root / "elsewhere", other / "writer.lock");
  // A link in place of the lock file is reported as a journal in use, not as one that cannot be
  // opened. No database file may appear, so the lock has to be settled before SQLite creates
  // anything.
  EXPECT_KESSA_FAILURE(JournalDatabase::openWriter(other), KessaFailure::kConflict, kInUse);
  EXPECT_FALSE(std::filesystem::exists(other / "journal.sqlite"));
}

TEST(JournalDatabaseTest, OneWriterPerFolderInOneProcess) {
  TemporaryDirectory root;
  auto first = JournalDatabase::openWriter(root / "j");
  first->query("INSERT INTO journal_identity VALUES('schema','1')");
  // Refusal inside one process needs its own test, because classic POSIX record locks belong to
  // the process and do not conflict with themselves.
  EXPECT_KESSA_FAILURE(JournalDatabase::openWriter(root / "j"), KessaFailure::kConflict, kInUse);
  // The refused open left the first untouched.
  EXPECT_EQ(cell(*first, "SELECT value FROM journal_identity", "value"), Value::text("1"));
  first.reset();
  auto second = JournalDatabase::openWriter(root / "j");
  EXPECT_EQ(cell(*second, "SELECT value FROM journal_identity", "value"), Value::text("1"));
}

TEST(JournalDatabaseTest, OneWriterPerFolderAcrossProcesses) {
  TemporaryDirectory root;
  const auto folder = root / "j";
  {
    // Another process holds it until killed.
    PipeSignal opened;
    // The child reports only after its open has returned and then sleeps with the journal open, so
    // once the wait succeeds the lock is known to be held.
    ChildProcess holder([&] {
      auto database = JournalDatabase::openWriter(folder);
      opened.notify();
      ::pause();
      return 0;
    });
    ASSERT_TRUE(opened.wait());
    EXPECT_KESSA_FAILURE(JournalDatabase::openWriter(folder), KessaFailure::kConflict, kInUse);
    // SIGKILL runs no destructors, so the lock must be one that the kernel drops with the process.
    // A leftover lock file must not block the open that follows.
    holder.kill(SIGKILL);
    // Death by a signal is reported as 128 plus its number: SIGKILL is 9, giving 137.
    EXPECT_EQ(holder.wait(), 128 + SIGKILL);
  }
  auto mine = JournalDatabase::openWriter(folder);

  // And this process holds it against another one, until it lets go.
  const auto tryInChild = [&] {
    // The exit status carries the outcome back: 0 for an open that succeeded, 1 for the expected
    // refusal, 2 for a KessaFailure with another status or text.
    ChildProcess child([&] {
      try {
        JournalDatabase::openWriter(folder);
        return 0;
      } catch (const KessaFailure& failure) {
        return failure.status() == KessaFailure::kConflict && failure.message() == kInUse ? 1 : 2;
      }
    });
    return child.wait();
  };
  EXPECT_EQ(tryInChild(), 1);
  mine.reset();
  EXPECT_EQ(tryInChild(), 0);
}

TEST(JournalDatabaseTest, ValuesKeepTheirStorageClass) {
  TemporaryDirectory root;
  auto database = JournalDatabase::openWriter(root / "j");
  database->query("CREATE TABLE cells(n INTEGER PRIMARY KEY, v)");
  // The explicit length keeps the zero byte and the 'b'; built from the literal alone, the string
  // would end after 'a'.
  const std::string withZero("a\0b", 3);
  // Runs parallel to `types`, and the index becomes the key n. The length checks below name rows 2
  // and 7 directly, so a value inserted earlier in the list shifts them.
  const Value values[] = {
      Value::text("caf\u00e9"),
      Value::text(""),
      Value::text(withZero),
      Value::integer(std::numeric_limits<std::int64_t>::min()),
      Value::integer(std::numeric_limits<std::int64_t>::max()),
      Value::real(-2.5),
      Value::blob(Bytes{0, 1, 2, 255}),
      Value::blob(Bytes{}),
      Value::null(),
  };
  const char* types[] = {"text", "text", "text", "integer", "integer",
                         "real", "blob", "blob", "null"};
  for (std::size_t i = 0; i < std::size(values); ++i) {
    // Column v has no declared type, so SQLite applies no conversion and stores each value in the
    // class it was bound with.
    database->query("INSERT INTO cells VALUES(?,?)",
                    {Value::integer(static_cast<std::int64_t>(i)), values[i]});
  }
  // typeof and length are worked out by SQLite, so they show what was stored, independently of how
  // the result is read back into a Value.
  const auto rows = database->query("SELECT n, v, typeof(v) t, length(v) l FROM cells ORDER BY n");
  ASSERT_EQ(rows.size(), std::size(values));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].at("v"), values[i]) << i;
    EXPECT_EQ(rows[i].at("t"), Value::text(types[i])) << i;
  }
  // An empty blob is a zero-length blob, not NULL.
  EXPECT_EQ(rows[7].at("l"), Value::integer(0));
  EXPECT_EQ(rows[2].at("l"), Value::integer(1));  // SQLite's length() stops at the zero

  EXPECT_TRUE(database->query("SELECT * FROM cells WHERE n < 0").empty());
  EXPECT_TRUE(database->query("UPDATE cells SET v = 1 WHERE n = 0").empty());
  // A row is keyed by column name, so repeated names collapse into one entry and the last column
  // wins: 1 and then 2 under "a" leave a single 2.
  const auto twice = database->query("SELECT 1 AS a, 2 AS a");
  ASSERT_EQ(twice.size(), 1u);
  EXPECT_EQ(twice[0].size(), 1u);
  EXPECT_EQ(twice[0].at("a"), Value::integer(2));
  // The byte ff can never occur in UTF-8, so it comes back as the replacement character while its
  // neighbours 41 and 42 remain A and B.
  EXPECT_EQ(cell(*database, "SELECT CAST(x'41ff42' AS TEXT) t", "t"), Value::text("A\uFFFD"
                                                                                  "B"));
}

TEST(JournalDatabaseTest, FailuresCarryTheSqliteCode) {
  TemporaryDirectory root;
  auto database = JournalDatabase::openWriter(root / "j");
  EXPECT_KESSA_FAILURE(database->query("SELEKT 1"), KessaFailure::kInternal,
                       sqliteFailure(SQLITE_ERROR));
  database->query("INSERT INTO journal_identity VALUES('k','v')");
  EXPECT_KESSA_FAILURE(database->query("INSERT INTO journal_identity VALUES('k','w')"),
                       KessaFailure::kInternal, sqliteFailure(SQLITE_CONSTRAINT));
  // The statement has one placeholder, so the second value has no slot to bind to and the call
  // fails instead of dropping it.
  EXPECT_KESSA_FAILURE(database->query("SELECT ?", {Value::integer(1), Value::integer(2)}),
                       KessaFailure::kInternal, sqliteFailure(SQLITE_RANGE));

  // A failed statement leaves the caller's transaction open until it rolls back.
  database->query("BEGIN IMMEDIATE");
  database->query("INSERT INTO journal_identity VALUES('x','1')");
  // A constraint violation undoes just the failing statement and leaves the transaction running.
  // The BEGIN after it proves this, since SQLite refuses a BEGIN inside an open transaction.
  EXPECT_ANY_THROW(database->query("INSERT INTO journal_identity VALUES('x','2')"));
  EXPECT_KESSA_FAILURE(database->query("BEGIN"), KessaFailure::kInternal,
                       sqliteFailure(SQLITE_ERROR));
  database->query("ROLLBACK");
  // The first insert of 'x' had succeeded, so its absence shows that the rollback covered the
  // whole transaction.
  EXPECT_TRUE(database->query("SELECT * FROM journal_identity WHERE key='x'").empty());

  // A writer that stays busy past the timeout is a plain failure with code 5.
  RawDatabase other(root / "j" / "journal.sqlite");
  ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), SQLITE_OK);
  // The other connection holds the write lock throughout, so this line waits out the writer's busy
  // timeout of 1000 ms before it fails.
  EXPECT_KESSA_FAILURE(database->query("BEGIN IMMEDIATE"), KessaFailure::kInternal,
                       sqliteFailure(SQLITE_BUSY));
  other.exec("ROLLBACK");
}

TEST(JournalDatabaseTest, ReaderSeesCommittedDataAndWritesNothing) {
  TemporaryDirectory root;
  const auto folder = root / "j";
  auto writer = JournalDatabase::openWriter(folder);
  writer->query("INSERT INTO journal_identity VALUES('schema','1')");
  // A link to the folder is accepted by a reader, whereas a link in place of the journal file is
  // refused, as the next test shows.
  std::filesystem::create_directory_symlink(folder, root / "link");
  auto reader = JournalDatabase::openReader(root / "link");
  EXPECT_FALSE(reader->holdsWriterLock());
  // A reader waits 250 ms for a busy database, a quarter of the writer's 1000.
  EXPECT_EQ(cell(*reader, "PRAGMA busy_timeout", "timeout"), Value::integer(250));

  writer->query("BEGIN IMMEDIATE");
  writer->query("INSERT INTO journal_identity VALUES('drive','d')");
  // Under WAL the reader is not blocked by the open write transaction and sees the last committed
  // state: one row here, two after the commit.
  EXPECT_EQ(reader->query("SELECT * FROM journal_identity").size(), 1u);
  writer->query("COMMIT");
  EXPECT_EQ(reader->query("SELECT * FROM journal_identity").size(), 2u);

  EXPECT_KESSA_FAILURE(reader->query("DELETE FROM journal_identity"), KessaFailure::kInternal,
                       sqliteFailure(SQLITE_READONLY));
  EXPECT_EQ(writer->query("SELECT * FROM journal_identity").size(), 2u);
  // A reader does not keep a writer out, and reads a journal no writer has open.
  writer.reset();
  // The first reader is still open here. The temporary writer closes at the end of the statement,
  // so after the reset below the last open finds no other connection on the journal.
  EXPECT_NO_THROW(JournalDatabase::openWriter(folder));
  reader.reset();
  EXPECT_EQ(JournalDatabase::openReader(folder)->query("SELECT * FROM journal_identity").size(),
            2u);
}

TEST(JournalDatabaseTest, ReaderRefusesWhatItCannotFind) {
  TemporaryDirectory root;
  EXPECT_KESSA_FAILURE(
      JournalDatabase::openReader(root / "missing"), KessaFailure::kInvalidData,
      "Cannot find the saved changes on this computer. Keep the original connection "
      "and local files.");
  const std::string cannotInspect =
      "Cannot inspect saved changes on this computer. Keep the original connection and local "
      "files.";
  std::filesystem::create_directory(root / "empty");
  EXPECT_KESSA_FAILURE(JournalDatabase::openReader(root / "empty"), KessaFailure::kInvalidData,
                       cannotInspect);
  // The refused open must not have created a database or any side file in the folder.
  EXPECT_TRUE(std::filesystem::is_empty(root / "empty"));

  // The temporary closes at once and leaves a valid journal behind, so the refusal below is due to
  // the link and not to what it points at.
  JournalDatabase::openWriter(root / "real");
  std::filesystem::create_directory(root / "linked");
  std::filesystem::create_symlink(root / "real" / "journal.sqlite",
                                  root / "linked" / "journal.sqlite");
  EXPECT_KESSA_FAILURE(JournalDatabase::openReader(root / "linked"), KessaFailure::kInvalidData,
                       cannotInspect);
}

TEST(JournalDatabaseTest, CloseEndsTheConnectionAndFreesTheFolder) {
  TemporaryDirectory root;
  auto database = JournalDatabase::openWriter(root / "j");
  // Unlike a reset, close leaves the object usable for calls, and query, backup and contentMark
  // must then fail with a conflict.
  database->close();
  EXPECT_FALSE(database->holdsWriterLock());
  EXPECT_KESSA_FAILURE(database->query("SELECT 1"), KessaFailure::kConflict, kClosed);
  EXPECT_KESSA_FAILURE(database->backup(root / "copy.sqlite"), KessaFailure::kConflict, kClosed);
  EXPECT_KESSA_FAILURE(database->contentMark(), KessaFailure::kConflict, kClosed);
  // The closed state has to be noticed before the backup creates its target file.
  EXPECT_FALSE(std::filesystem::exists(root / "copy.sqlite"));
  // `database` is still alive here, so the lock must have been given up by close and not by the
  // destructor.
  EXPECT_NO_THROW(JournalDatabase::openWriter(root / "j"));
}

// The content mark taken inside a read transaction stays while nothing is written, and moves
// with every change: on the writer's connection with each of its writes (committed, rolled back
// or failed) and with another connection's commit; on a reader's with every commit.
TEST(JournalDatabaseTest, TheContentMarkMovesWithEveryChangeFromAnyConnection) {
  TemporaryDirectory root;
  auto writer = JournalDatabase::openWriter(root / "j");
  auto reader = JournalDatabase::openReader(root / "j");
  // A deferred transaction takes its snapshot at the first read, not at BEGIN. The count is there
  // to force that read, so that the mark is taken inside an established read transaction.
  const auto mark = [](JournalDatabase& database) {
    return JournalTransaction::run(database, JournalTransaction::Mode::deferred, [&] {
      database.query("SELECT count(*) FROM journal_identity");
      return database.contentMark();
    });
  };
  auto writerMark = mark(*writer);
  auto readerMark = mark(*reader);
  // Taking a mark must not itself move it; otherwise the comparisons after each change would prove
  // nothing.
  EXPECT_EQ(mark(*writer), writerMark);
  EXPECT_EQ(mark(*reader), readerMark);

  struct Change {
    const char* name;
    std::function<void()> run;
    bool committed;  // so the reader's mark must move too
  };
  // The order matters: the first row inserts key 'a', which the failed insert needs as its
  // duplicate and the other connection needs as the row to update.
  const Change changes[] = {
      {"a committed write", [&] { writer->query("INSERT INTO journal_identity VALUES('a','1')"); },
       true},
      {"a rolled-back write",
       [&] {
         writer->query("BEGIN IMMEDIATE");
         // The rollback leaves the same rows as before, yet the writer's mark must still move: a
         // changed mark can stand for a write that left nothing behind.
         writer->query("INSERT INTO journal_identity VALUES('b','1')");
         writer->query("ROLLBACK");
       },
       false},
      {"a failed write",
       [&] {
         EXPECT_THROW(writer->query("INSERT INTO journal_identity VALUES('a','2')"), KessaFailure);
       },
       false},
      {"another connection's commit",
       [&] {
         RawDatabase other(root / "j" / "journal.sqlite");
         // A failed ASSERT returns from this lambda only, and the loop goes on to the mark checks.
         ASSERT_EQ(other.exec("UPDATE journal_identity SET value='3' WHERE key='a'"), SQLITE_OK);
       },
       true},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    change.run();
    const auto writerAfter = mark(*writer);
    const auto readerAfter = mark(*reader);
    EXPECT_NE(writerAfter, writerMark);
    // Only one direction is tested: after an uncommitted change the reader's mark is free to stay
    // or move.
    if (change.committed) {
      EXPECT_NE(readerAfter, readerMark);
    }
    // Each change is measured against the marks left by the one before it, so an earlier movement
    // cannot hide a change that moved nothing.
    writerMark = writerAfter;
    readerMark = readerAfter;
    EXPECT_EQ(mark(*writer), writerMark);
    EXPECT_EQ(mark(*reader), readerMark);
  }
}

}  // namespace
}  // namespace kessa
