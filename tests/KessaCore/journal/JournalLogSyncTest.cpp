// The syncs of a write-ahead log that commits leave unsynced: callers asking together share one
// sync with no lock held across it, nothing is synced twice, a commit nobody syncs is synced
// within the bound, a failed sync stays failed; and a real journal connection counts its
// commits, syncs them only when asked, and keeps SQLite's automatic checkpoints.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "KessaCore/journal/JournalDatabase.h"
#include "KessaCore/journal/JournalLogSync.h"
#include "KessaCore/journal/JournalTransaction.h"
#include "platform/ForwardingFileSystem.h"
#include "tests/support/Eventually.h"
#include "tests/support/Failures.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using testing::FaultInjectingFileSystem;
using testing::TemporaryDirectory;
using namespace std::chrono_literals;

// Holds every data sync at a gate until the test opens it, and tells how many have entered.
class GatedSyncs final : public ForwardingFileSystem {
 public:
  GatedSyncs() : ForwardingFileSystem(FileSystem::real()) {}

  void syncData(int fd) override {
    std::unique_lock lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return opened_ >= entered_; });
    lock.unlock();
    ForwardingFileSystem::syncData(fd);
  }
  // Lets the syncs that entered so far go on.
  void open() {
    std::lock_guard lock(mutex_);
    opened_ = entered_;
    changed_.notify_all();
  }
  // Waits until `count` syncs have entered (a generous bound only against a hang).
  bool waitEntered(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return entered_ >= count; });
  }
  int entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  int opened_ = 0;
};

// A bound no test waits for: the bounded syncer stays out of the way.
constexpr std::chrono::milliseconds kNever{std::chrono::hours(1)};

class JournalLogSyncTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::writeFile(log_, "log"); }

  TemporaryDirectory root_;
  const std::filesystem::path log_ = root_ / "journal.sqlite-wal";
};

TEST_F(JournalLogSyncTest, CallersArrivingDuringASyncShareTheNextOne) {
  GatedSyncs files;
  JournalLogSync syncs(log_, files, kNever);
  syncs.committed();
  auto first = std::async(std::launch::async, [&] { syncs.sync(); });
  ASSERT_TRUE(files.waitEntered(1));
  // The first sync is in the disk's hands: commits and their count go on without waiting.
  std::vector<std::future<void>> later;
  for (int caller = 0; caller < 4; ++caller) {
    syncs.committed();
    later.push_back(std::async(std::launch::async, [&] { syncs.sync(); }));
  }
  EXPECT_EQ(syncs.commits(), 5u);
  EXPECT_EQ(syncs.synced(), 0u);
  for (auto& caller : later) EXPECT_EQ(caller.wait_for(0s), std::future_status::timeout);
  files.open();
  first.get();
  // One of the four leads the next sync, which covers all of them.
  ASSERT_TRUE(files.waitEntered(2));
  files.open();
  for (auto& caller : later) caller.get();
  EXPECT_EQ(files.entered(), 2);
  EXPECT_EQ(syncs.syncs(), 2u);
  EXPECT_EQ(syncs.synced(), 5u);
}

TEST_F(JournalLogSyncTest, OnlyCommitsNotYetSyncedCostASync) {
  FaultInjectingFileSystem files;
  JournalLogSync syncs(log_, files, kNever);
  const auto syncCalls = [&] { return files.calls(FaultInjectingFileSystem::Call::sync); };
  struct Step {
    const char* name;
    int commits;  // before the sync
    std::int64_t syncCalls;
  };
  const Step steps[] = {
      {"nothing committed", 0, 0}, {"one commit", 1, 1},        {"nothing new", 0, 0},
      {"three commits", 3, 1},     {"nothing new again", 0, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    for (int commit = 0; commit < step.commits; ++commit) syncs.committed();
    const std::int64_t before = syncCalls();
    syncs.sync();
    EXPECT_EQ(syncCalls() - before, step.syncCalls);
    EXPECT_EQ(syncs.synced(), syncs.commits());
  }
  // A commit already synced needs nothing more, one after it does.
  syncs.committed();
  const std::int64_t before = syncCalls();
  syncs.syncThrough(syncs.commits() - 1);
  EXPECT_EQ(syncCalls(), before);
  syncs.syncThrough(syncs.commits());
  EXPECT_EQ(syncCalls(), before + 1);
}

TEST_F(JournalLogSyncTest, ACommitNobodySyncsIsSyncedWithinTheBound) {
  FaultInjectingFileSystem files;
  JournalLogSync syncs(log_, files, 1ms);
  for (int round = 0; round < 3; ++round) {
    syncs.committed();
    syncs.committed();
    ASSERT_TRUE(testing::eventually([&] { return syncs.synced() == syncs.commits(); }));
  }
  EXPECT_EQ(syncs.synced(), 6u);
}

TEST_F(JournalLogSyncTest, AFailedSyncIsKeptAndEveryLaterOneFails) {
  FaultInjectingFileSystem files;
  JournalLogSync syncs(log_, files, kNever);
  syncs.committed();
  files.arm(FaultInjectingFileSystem::Call::sync, 1, EIO);
  EXPECT_KESSA_FAILURE(syncs.sync(), KessaFailure::kNoSpace, JournalLogSync::kCannotSync);
  EXPECT_EQ(syncs.synced(), 0u);
  // The disk may have dropped what it failed to write: a later sync that succeeds proves
  // nothing, so it is not tried.
  EXPECT_KESSA_FAILURE(syncs.sync(), KessaFailure::kNoSpace, JournalLogSync::kCannotSync);
  EXPECT_KESSA_FAILURE(syncs.requireNoFailure(), KessaFailure::kNoSpace,
                       JournalLogSync::kCannotSync);
}

// What the rows refer to (the owner's staged files) is synced right before the log, and only
// when the log is; a failure there fails the sync and is kept.
TEST_F(JournalLogSyncTest, TheOwnersFilesAreSyncedRightBeforeTheLog) {
  FaultInjectingFileSystem files;
  const auto syncCalls = [&] { return files.calls(FaultInjectingFileSystem::Call::sync); };
  std::vector<std::int64_t> before;
  JournalLogSync syncs(log_, files, kNever, [&] { before.push_back(syncCalls()); });
  syncs.committed();
  syncs.sync();
  syncs.sync();
  EXPECT_EQ(before, (std::vector<std::int64_t>{0}));
  EXPECT_EQ(syncCalls(), 1);

  JournalLogSync failing(log_, files, kNever,
                         [] { throw KessaFailure(KessaFailure::kNoSpace, "staged"); });
  failing.committed();
  EXPECT_KESSA_FAILURE(failing.sync(), KessaFailure::kNoSpace, "staged");
  EXPECT_KESSA_FAILURE(failing.sync(), KessaFailure::kNoSpace, "staged");
  EXPECT_EQ(syncCalls(), 1);
}

TEST_F(JournalLogSyncTest, ALogThatDoesNotExistYetHasNothingToSync) {
  std::filesystem::remove(log_);
  FaultInjectingFileSystem files;
  JournalLogSync syncs(log_, files, kNever);
  syncs.committed();
  syncs.sync();
  EXPECT_EQ(files.calls(FaultInjectingFileSystem::Call::sync), 0);
  EXPECT_EQ(syncs.synced(), 1u);
}

// A writer under syncOnRequest: each transaction counts once, reads count nothing, and the log
// is synced when asked and only then.
TEST(JournalLogSyncDatabaseTest, AWriterSyncsItsCommitsWhenAskedAndOnlyThen) {
  TemporaryDirectory root;
  FaultInjectingFileSystem files;
  auto database = JournalDatabase::openWriter(root / "journal");
  database->syncOnRequest(files);
  EXPECT_EQ(*database->query("PRAGMA synchronous").at(0).at("synchronous").ifInteger(), 1);
  // What an earlier process may have left in the log counts as one commit to sync.
  const std::uint64_t start = database->commitCount();
  EXPECT_EQ(start, 1u);
  database->sync();
  const auto syncCalls = [&] { return files.calls(FaultInjectingFileSystem::Call::sync); };
  const std::int64_t opened = syncCalls();

  database->query("CREATE TABLE t(v BLOB)");
  JournalTransaction::run(*database, JournalTransaction::Mode::immediate, [&] {
    for (int row = 0; row < 3; ++row) {
      database->query("INSERT INTO t VALUES(?)", {JournalValue::blob(Bytes(100, 'v'))});
    }
  });
  EXPECT_EQ(database->commitCount(), start + 2);
  database->query("SELECT COUNT(*) FROM t");
  JournalTransaction::run(*database, JournalTransaction::Mode::deferred,
                          [&] { database->query("SELECT * FROM t"); });
  EXPECT_EQ(database->commitCount(), start + 2);
  EXPECT_EQ(syncCalls(), opened);
  database->sync();
  EXPECT_EQ(syncCalls(), opened + 1);
  database->sync();
  EXPECT_EQ(syncCalls(), opened + 1);
  database->close();
  EXPECT_KESSA_FAILURE(database->sync(), KessaFailure::kConflict, JournalDatabase::kClosed);
}

// The commit hook takes the place of SQLite's automatic checkpoint and keeps it: the log is
// folded back into the database as it grows instead of growing with every commit.
TEST(JournalLogSyncDatabaseTest, TheLogIsStillCheckpointedAsItGrows) {
  TemporaryDirectory root;
  auto database = JournalDatabase::openWriter(root / "journal");
  database->syncOnRequest();
  database->query("CREATE TABLE t(v BLOB)");
  // About 24 MiB through the log, in commits of two pages.
  for (int row = 0; row < 3000; ++row) {
    database->query("INSERT INTO t VALUES(?)", {JournalValue::blob(Bytes(8000, 'v'))});
  }
  const auto log = std::filesystem::file_size(root / "journal" / "journal.sqlite-wal");
  EXPECT_LT(log, 8u << 20);
}

TEST(JournalLogSyncDatabaseTest, AFailedLogSyncRefusesLaterWrites) {
  TemporaryDirectory root;
  FaultInjectingFileSystem files;
  auto database = JournalDatabase::openWriter(root / "journal");
  database->syncOnRequest(files);
  database->query("CREATE TABLE t(v INTEGER)");
  files.arm(FaultInjectingFileSystem::Call::sync, 1, EIO);
  EXPECT_KESSA_FAILURE(database->sync(), KessaFailure::kNoSpace, JournalLogSync::kCannotSync);
  EXPECT_KESSA_FAILURE(database->query("INSERT INTO t VALUES(1)"), KessaFailure::kNoSpace,
                       JournalLogSync::kCannotSync);
  // Reads go on.
  EXPECT_TRUE(database->query("SELECT * FROM t").empty());
}

}  // namespace
}  // namespace kessa
