/*
 * Checks that a recovery copy of a live journal is either complete and sound or not there at all.
 * Copies are taken while the same connection commits, while another process writes, and against a
 * source that stays locked. A taken name, a failing file call and a cancellation must each raise
 * their error and leave nothing at the copy's path that was not there before. A manual clock
 * stands in for the waits between attempts, so the thirty-second limit costs no real time. Several
 * tests end with an ordinary backup of the same source, which shows that the failures did it no
 * harm.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "KessaCore/journal/JournalBackup.h"
#include "KessaCore/journal/JournalDatabase.h"
#include "KessaCore/journal/JournalTransaction.h"
#include "platform/Cancelled.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/Failures.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/Files.h"
#include "tests/support/ManualClock.h"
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
using Mode = JournalTransaction::Mode;

// A taken name, a link, a missing folder and a failed open all lead to this one message.
constexpr const char* kChooseNewLocation = "Choose a new location for the recovery copy.";

// A journal of some 2 MiB, so that a copy takes many steps of 128 pages.
std::unique_ptr<JournalDatabase> filledJournal(const std::filesystem::path& folder) {
  auto database = JournalDatabase::openWriter(folder);
  database->query("CREATE TABLE rows(n INTEGER PRIMARY KEY, data BLOB NOT NULL)");
  // One transaction around the inserts makes them a single commit instead of 500.
  JournalTransaction::run(*database, Mode::immediate, [&] {
    for (int n = 0; n < 500; ++n) {
      database->query("INSERT INTO rows(data) VALUES(?)",
                      {Value::blob(Bytes(4000, static_cast<std::uint8_t>(n)))});
    }
  });
  return database;
}

void insertRow(JournalDatabase& database) {
  JournalTransaction::run(database, Mode::immediate, [&] {
    database.query("INSERT INTO rows(data) VALUES(?)", {Value::blob(Bytes(3000, 7))});
  });
}

// The copy is one healthy rollback-journal file with at least `rows` rows.
void expectSoundCopy(const std::filesystem::path& copy, int rows) {
  // The side files are looked for before the copy is opened, because SQLite would make them itself
  // on opening a database left in WAL mode.
  EXPECT_EQ(testing::modeOf(copy), 0600u);
  EXPECT_FALSE(std::filesystem::exists(copy.string() + "-shm"));
  EXPECT_FALSE(std::filesystem::exists(copy.string() + "-wal"));
  RawDatabase raw(copy);
  EXPECT_EQ(raw.text("PRAGMA journal_mode"), "delete");
  EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");
  // A lower bound only, since a writer may commit more rows before the copy is finished.
  EXPECT_GE(std::stoi(raw.text("SELECT count(*) FROM rows")), rows);
}

TEST(JournalBackupTest, CopiesWhileTheSameConnectionCommitsInALoop) {
  TemporaryDirectory root;
  auto database = filledJournal(root / "j");
  std::atomic<bool> stop = false;
  std::atomic<int> commits = 0;
  std::jthread writer([&] {
    while (!stop) {
      insertRow(*database);
      ++commits;
    }
  });
  // Waiting for five commits makes sure the copy starts while the writer is at work.
  const bool committing = testing::eventually([&] { return commits >= 5; });
  if (committing) database->backup(root / "copy.sqlite");
  // The writer's loop watches this flag and not a stop token. It has to be set and the thread
  // joined before the ASSERT, which returns from the test on failure and would leave the thread's
  // destructor waiting for a loop that never ends.
  stop = true;
  writer.join();
  ASSERT_TRUE(committing) << "the writer never committed five times";
  // The 500 rows of the filled journal plus the five commits waited for.
  expectSoundCopy(root / "copy.sqlite", 505);
}

TEST(JournalBackupTest, ReaderCopiesWhileAWriterInAnotherProcessCommits) {
  TemporaryDirectory root;
  // The returned connection is dropped at once, so it is closed before the child process starts.
  filledJournal(root / "j");
  PipeSignal started;
  ChildProcess writer([&] {
    auto database = JournalDatabase::openWriter(root / "j");
    for (int n = 0; n < 60; ++n) {
      insertRow(*database);
      // Sent after the first commit, which is why the copy must hold at least 501 rows. The pauses
      // stretch the remaining commits so that they overlap with the copying.
      if (n == 0) started.notify();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
  });
  ASSERT_TRUE(started.wait());
  auto reader = JournalDatabase::openReader(root / "j");
  reader->backup(root / "copy.sqlite");
  EXPECT_EQ(writer.wait(), 0);
  expectSoundCopy(root / "copy.sqlite", 501);
}

TEST(JournalBackupTest, NeverWritesOverAnExistingFile) {
  TemporaryDirectory root;
  auto database = filledJournal(root / "j");
  // The mode differs from the 0600 of a copy, so a replaced file would show in its mode as well as
  // in its bytes.
  testing::writeFile(root / "taken", "precious bytes", 0640);
  EXPECT_KESSA_FAILURE(database->backup(root / "taken"), KessaFailure::kConflict,
                       kChooseNewLocation);
  EXPECT_EQ(testing::readFile(root / "taken"), "precious bytes");
  EXPECT_EQ(testing::modeOf(root / "taken"), 0640u);

  // The link points nowhere, so a test for existence that follows links would call the name free,
  // and opening it for writing could create the target.
  std::filesystem::create_symlink(root / "nowhere", root / "link");
  EXPECT_KESSA_FAILURE(database->backup(root / "link"), KessaFailure::kConflict,
                       kChooseNewLocation);
  EXPECT_FALSE(std::filesystem::exists(root / "nowhere"));
  EXPECT_KESSA_FAILURE(database->backup(root / "no-folder" / "copy"), KessaFailure::kConflict,
                       kChooseNewLocation);
}

TEST(JournalBackupTest, GivesUpAfterThirtySecondsOfALockedSource) {
  TemporaryDirectory root;
  auto database = filledJournal(root / "j");
  // Its sleeps only add up in sleptSeconds().
  testing::ManualClock clock;
  // A write transaction open on the source connection holds every step off.
  database->query("BEGIN IMMEDIATE");
  database->query("INSERT INTO rows(data) VALUES(x'00')");
  EXPECT_KESSA_FAILURE(database->backup(root / "copy.sqlite", {}, clock), KessaFailure::kConflict,
                       "The drive is still changing. Try saving a recovery copy again after "
                       "closing open files.");
  EXPECT_FALSE(std::filesystem::exists(root / "copy.sqlite"));
  // The waits must add up to the limit, within 0.02 seconds.
  EXPECT_NEAR(clock.sleptSeconds(), 30.0, 0.02);
  // Ends the transaction that held the copy off.
  database->query("ROLLBACK");
}

TEST(JournalBackupTest, AFailedFileCallOfTheCopyLeavesNoCopy) {
  using Call = FaultInjectingFileSystem::Call;
  struct Case {
    const char* what;
    Call call;
    std::int64_t status;  // 0: the file system's own error
    const char* message;
  };
  const Case cases[] = {
      {"the copy's file cannot be made", Call::open, KessaFailure::kConflict, kChooseNewLocation},
      {"a stale \"-shm\" cannot be removed", Call::unlink, 0, nullptr},
      {"the copy cannot be synced", Call::sync, KessaFailure::kNoSpace,
       "Could not synchronize the recovery copy."},
  };
  TemporaryDirectory root;
  auto database = filledJournal(root / "j");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new double for each case, so that a fault armed for one cannot reach the next.
    FaultInjectingFileSystem files;
    files.arm(c.call, 1);
    try {
      database->backup(root / "copy.sqlite", {}, Clock::system(), files);
      ADD_FAILURE() << "the copy succeeded";
    } catch (const KessaFailure& failure) {
      EXPECT_EQ(failure.status(), c.status);
      EXPECT_EQ(failure.message(), c.message);
    } catch (const std::system_error& error) {
      EXPECT_EQ(c.status, 0) << error.what();
      EXPECT_EQ(error.code().value(), EIO);
    }
    // Without this, a case could pass although the copy never made the call that was to fail.
    EXPECT_TRUE(files.fired());
    EXPECT_FALSE(std::filesystem::exists(root / "copy.sqlite"));
  }
  // An existing file would be a conflict, so success under the same name also shows that the three
  // failures left nothing there.
  database->backup(root / "copy.sqlite");
  expectSoundCopy(root / "copy.sqlite", 500);
}

// A clock whose every sleep asks the copy to stop.
class StoppingClock : public testing::ManualClock {
 public:
  explicit StoppingClock(std::stop_source& source) : source_(source) {}
  // The stop is requested before the sleep, so the sleep already sees it in its token. The
  // cancellation thus arrives in the middle of a copy, with no second thread or timing involved.
  void sleepFor(double seconds, std::stop_token token) const override {
    source_.request_stop();
    ManualClock::sleepFor(seconds, token);
  }

 private:
  // Only a reference, so the source must outlive the clock; it also lets the const sleepFor
  // request the stop.
  std::stop_source& source_;
};

TEST(JournalBackupTest, CancellationLeavesNoCopy) {
  TemporaryDirectory root;
  auto database = filledJournal(root / "j");
  std::stop_source before;
  before.request_stop();
  // The stop is already requested when the copy is called, so the copy must not even leave an
  // empty file behind.
  EXPECT_THROW(database->backup(root / "copy.sqlite", before.get_token()), Cancelled);
  EXPECT_FALSE(std::filesystem::exists(root / "copy.sqlite"));

  std::stop_source during;
  StoppingClock clock(during);
  EXPECT_THROW(database->backup(root / "copy.sqlite", during.get_token(), clock), Cancelled);
  EXPECT_FALSE(std::filesystem::exists(root / "copy.sqlite"));
  // SQLite keeps a rollback journal beside the database while writing it, so an abandoned copy has
  // this second file to clear away too.
  EXPECT_FALSE(std::filesystem::exists(root / "copy.sqlite-journal"));

  // The source is unharmed and copies once nobody stops it.
  database->backup(root / "copy.sqlite");
  expectSoundCopy(root / "copy.sqlite", 500);
}

}  // namespace
}  // namespace kessa
