// File changes and the replay worker of the journal drive against the service double over HTTP:
// changes answer before anything is sent, uploads go out in order with their idempotency keys,
// a refusal blocks the queue until a retry, and "retry.json" releases exactly one refusal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <latch>

#include "KessaCore/journal/JournalRetryRequest.h"
#include "tests/KessaCore/drive/JournalDriveFixture.h"
#include "tests/support/FaultInjectingVfs.h"
#include "tests/support/RawDatabase.h"

namespace kessa {
namespace {

using testing::Background;
using testing::eventually;
using testing::Fault;
using testing::FaultPlan;
using testing::JournalDriveFixture;
using Phase = JournalDrive::Phase;

class JournalDriveReplayTest : public JournalDriveFixture {
 protected:
  // The real clock: the worker's back-off and the watcher's polls take their true time.
  JournalDrive::Options options(std::optional<bool> available = true) {
    // Only the clock is replaced, so the rest of the shared settings stays as the fixture makes
    // them.
    auto settings = JournalDriveFixture::options(available);
    settings.clock = &Clock::system();
    return settings;
  }
  bool phaseIs(Phase phase) { return drive_->status().phase == phase; }
  // Reads the id straight from the database file, over a connection of its own. It is meant for
  // after the phase has turned blocked, when a refused change has its row in that state.
  std::string blockedId() {
    return testing::RawDatabase(folder() / JournalDatabase::kFileName)
        .text("SELECT id FROM mutations WHERE state='blocked'");
  }
};

TEST_F(JournalDriveReplayTest, ChangesAnswerFirstAndUploadLaterWithTheirKeys) {
  FileSyncActivity activity(harness_.folder() / "file-sync.json");
  auto settings = options();
  settings.activity = &activity;
  JournalDrive& drive = started(std::move(settings));
  // Listing the root while online lets the create below answer without a request. A create under
  // an unlisted parent sends directory_snapshot first, as
  // ACreateWhoseParentListingOutlivedTheDriveIsNotRecorded shows.
  drive.list(drive.entryAt("/").inode);
  drive.setNetworkAvailable(false);
  service().clearLog();

  const FileEntry file = drive.create("/notes.txt", false);
  drive.write(file.inode, 0, bytesOf("hello"));
  EXPECT_TRUE(service().log().all().empty());
  EXPECT_EQ(drive.status().pending, 2);
  EXPECT_EQ(drive.status().phase, Phase::offline);

  // The gate is set before the network returns, or the upload could finish before the uploading
  // phase is seen. It holds the content write, so the queued create goes up ahead of it.
  const auto gate = hold(FaultPlan::kContentWrite);
  drive.setNetworkAvailable(true);
  ASSERT_TRUE(eventually([&] { return gate->waiting() == 1; }, 10)) << "no upload began";
  EXPECT_EQ(drive.status().phase, Phase::uploading);
  gate->open();
  ASSERT_TRUE(eventually([&] { return phaseIs(Phase::ready); }, 10)) << "never ready";
  EXPECT_TRUE(drive.status().remotelyCommitted());
  EXPECT_EQ(service().model().entry(driveId_, "/notes.txt").at("size"), 5);

  // The log was cleared before the changes, so a PUT found here belongs to this upload. If there
  // were several, the last one's key would be kept.
  std::optional<std::string> key;
  for (const auto& request : service().log().all()) {
    if (request.method == "PUT") key = request.header("Idempotency-Key");
  }
  ASSERT_TRUE(key);
  EXPECT_TRUE(Uuid::parse(*key));
  EXPECT_EQ(*key, Uuid::parse(*key)->text());  // the canonical upper-case form

  struct stat facts {};
  ASSERT_EQ(::stat((harness_.folder() / "file-sync.json").c_str(), &facts), 0);
  // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
  // the owner, nothing for others.
  EXPECT_EQ(facts.st_mode & 0777, 0600u);
  const auto items = activity.snapshot();
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.front().name, "notes.txt");
  EXPECT_EQ(items.front().acknowledged, 5);
}

TEST_F(JournalDriveReplayTest, ARefusalBlocksTheQueueUntilRetryJsonReleasesItOnce) {
  JournalDrive& drive = started(options());
  drive.list(drive.entryAt("/").inode);
  const FileEntry file = drive.create("/big.bin", false);
  // With the create out of the queue, the pending count further down covers just the two writes.
  ASSERT_TRUE(eventually([&] { return phaseIs(Phase::ready); }, 10)) << "create not uploaded";

  service().inject(FaultPlan::kContentWrite, Fault::error(413, "Too large."));
  drive.write(file.inode, 0, bytesOf("first"));
  ASSERT_TRUE(eventually([&] { return phaseIs(Phase::blocked); }, 10)) << "never blocked";
  EXPECT_EQ(drive.status().errorCode, 413);
  const std::size_t sent = puts();
  // Offset 5 is where "first" ends, so the two writes join without a gap into 5 + 6 = 11 bytes,
  // the size checked at the end.
  drive.write(file.inode, 5, bytesOf("second"));  // journaled, not sent
  EXPECT_EQ(drive.status().pending, 2);
  // That nothing is sent cannot be waited for, so the worker gets a fixed time in which a wrong
  // upload would show.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(puts(), sent);

  const Uuid blocked = *Uuid::parse(blockedId());
  // The released change must meet a second refusal, so another fault is injected before the
  // request is saved. Otherwise the upload would succeed and the queue would drain.
  service().inject(FaultPlan::kContentWrite, Fault::error(413, "Too large."));
  JournalRetryRequest::save(folder(), client_->journalIdentity(driveId_), driveId_, blocked);
  // The new PUT has to be seen first. The phase is still blocked from the first refusal, so
  // waiting for that alone would pass before the request was picked up.
  ASSERT_TRUE(eventually([&] { return puts() > sent; }, 30)) << "retry.json was not picked up";
  ASSERT_TRUE(eventually([&] { return phaseIs(Phase::blocked); }, 10)) << "not blocked again";

  // The same file, left in place, names an attempt the change has gone past.
  const std::size_t again = puts();
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(puts(), again);
  EXPECT_TRUE(phaseIs(Phase::blocked));

  // No fault is left by now, so one release lets both writes through: pending falls from 2 to 0.
  drive.retry();
  ASSERT_TRUE(eventually([&] { return phaseIs(Phase::ready); }, 10)) << "retry() did not release";
  EXPECT_EQ(drive.status().pending, 0);
  EXPECT_EQ(service().model().entry(driveId_, "/big.bin").at("size"), 11);
}

TEST_F(JournalDriveReplayTest, ABlockedQueueStaysBlockedAcrossAStopAndAStart) {
  JournalDrive& drive = started(options());
  drive.list(drive.entryAt("/").inode);
  service().inject(FaultPlan::procedure("create"), Fault::error(403, "No."));
  drive.create("/denied", false);
  ASSERT_TRUE(eventually([&] { return phaseIs(Phase::blocked); }, 10)) << "never blocked";
  drive.stop();
  EXPECT_EQ(drive.status().phase, Phase::stopped);
  // The stopped phase takes the place of blocked, but the refusal's code stays readable.
  EXPECT_EQ(drive.status().errorCode, 403);
  drive.start();
  // Checked without waiting: start() has to return with the block already in force, not find it
  // out through another upload.
  EXPECT_EQ(drive.status().phase, Phase::blocked);
}

class JournalDriveStopTest : public JournalDriveFixture {};

TEST_F(JournalDriveStopTest, AStopFailsTheListingItFindsOutstanding) {
  JournalDrive& drive = started(options());
  const std::string root = drive.entryAt("/").inode;
  // Moves past the freshness window, so that list() has to ask the service and cannot answer from
  // the tree.
  clock_.advance(JournalDrive::kFreshSeconds);
  const auto gate = hold(FaultPlan::procedure("directory_snapshot"));
  auto listing = std::async(std::launch::async, [&] { return drive.list(root); });
  ASSERT_TRUE(eventually([&] { return gate->waiting() == 1; }, 10)) << "no snapshot was sent";
  // The gate opens once the stop has begun (and so found the listing), in case the request is
  // not cut.
  const std::uint64_t before = drive.lifecycleForTesting();
  // The stop below keeps this thread busy, so another one opens the gate. It does so even if its
  // wait runs out, so a failing test does not leave the request held.
  Background opener([&] {
    eventually([&] { return drive.lifecycleForTesting() != before; }, 60);
    gate->open();
  });
  drive.stop();
  EXPECT_ANY_THROW(listing.get());
  EXPECT_EQ(drive.status().phase, Phase::stopped);
  EXPECT_KESSA_FAILURE(drive.list(root), KessaFailure::kConflict, JournalDrive::kNotActive);
}

TEST_F(JournalDriveStopTest, ConcurrentStopsShareOneStop) {
  // Shows the listing's merge waiting for the lock below; goes after the drive's connections.
  testing::FaultInjectingVfs layer;
  JournalDrive& drive = started(options());
  const std::string root = drive.entryAt("/").inode;
  clock_.advance(JournalDrive::kFreshSeconds);
  const auto gate = hold(FaultPlan::procedure("directory_snapshot"));
  auto listing = std::async(std::launch::async, [&] { return drive.list(root); });
  ASSERT_TRUE(eventually([&] { return gate->waiting() == 1; }, 10)) << "no snapshot was sent";
  // The listing's merge waits for this write lock, where no stop can cut it short, so the stop
  // lasts until the lock goes.
  testing::RawDatabase raw(folder() / JournalDatabase::kFileName);
  // BEGIN IMMEDIATE takes SQLite's write lock right away, where a plain BEGIN would take it only
  // at the first write.
  ASSERT_EQ(raw.exec("BEGIN IMMEDIATE"), SQLITE_OK);
  // Counted before the gate opens, so that the merge's first wait cannot be missed.
  const int sleeps = layer.sleeps();
  gate->open();
  EXPECT_TRUE(eventually([&] { return layer.sleeps() > sleeps; }, 10))
      << "the listing's merge never waited for the lock";
  const std::uint64_t before = drive.lifecycleForTesting();
  std::latch together(2);
  auto stopper = [&] {
    together.arrive_and_wait();
    drive.stop();
  };
  auto first = std::async(std::launch::async, stopper);
  auto second = std::async(std::launch::async, stopper);
  // Both must be inside stop() before the lock goes, or one could finish before the other began. A
  // failure here must not return early: the futures would be destroyed before the connection
  // holding the lock, and would wait for stops that need it.
  EXPECT_TRUE(eventually([&] { return drive.waitingForStopForTesting() == 2; }, 10))
      << "the stops did not wait together";
  raw.exec("ROLLBACK");
  first.get();
  second.get();
  // Waits without get(), since the listing may end in an exception and its outcome is not what is
  // tested.
  listing.wait();
  // Two calls, yet the lifecycle moves by one.
  EXPECT_EQ(drive.lifecycleForTesting(), before + 1);
  EXPECT_EQ(drive.status().phase, Phase::stopped);
  // The drive belongs to the fixture and outlives the local layer, so its connections are closed
  // here, while the layer still exists.
  drive.close();
}

// The root is not listed beforehand, so the create has to fetch its parent's listing and is caught
// there by a stop and a start. The drive is active again when the create resumes, so checking only
// for that would let it through; it must be refused because the lifecycle has changed.
TEST_F(JournalDriveStopTest, ACreateWhoseParentListingOutlivedTheDriveIsNotRecorded) {
  JournalDrive& drive = started(options());
  const auto gate = hold(FaultPlan::procedure("directory_snapshot"));
  auto create = std::async(std::launch::async, [&] { return drive.create("/new", false); });
  ASSERT_TRUE(eventually([&] { return gate->waiting() == 1; }, 10)) << "the parent was not listed";
  const std::uint64_t before = drive.lifecycleForTesting();
  // Runs on its own thread because the stop may wait for the listing held at the gate, which this
  // thread opens.
  auto restart = std::async(std::launch::async, [&] {
    drive.stop();
    drive.start();
  });
  // Once the stop has begun, the listing it found outstanding may end.
  EXPECT_TRUE(eventually([&] { return drive.lifecycleForTesting() != before; }, 10));
  gate->open();
  restart.get();
  EXPECT_KESSA_FAILURE(create.get(), KessaFailure::kConflict, JournalDrive::kNotActive);
  EXPECT_EQ(drive.status().pending, 0);
}

TEST_F(JournalDriveStopTest, AClosedDriveNeverStartsAgain) {
  JournalDrive& drive = started(options());
  drive.close();
  EXPECT_KESSA_FAILURE(drive.start(), KessaFailure::kConflict, JournalDrive::kClosing);
  // A stopped drive still answers status(), but a closed one has no journal to read it from.
  EXPECT_KESSA_FAILURE(drive.status(), KessaFailure::kConflict,
                       "The local journal has been closed.");
}

TEST_F(JournalDriveStopTest, AMonitoredDriveStaysOfflineUntilThePathIsSatisfied) {
  testing::ManualPathMonitor paths;
  auto settings = options(std::nullopt);
  settings.monitorNetwork = true;
  settings.monitors = paths.factory();
  // The service double is reached over loopback, which would otherwise count as reachable and hide
  // the path's reports, as the next test shows.
  settings.loopbackCountsAsNetwork = false;
  JournalDrive& drive = open(std::move(settings));
  paths.post(false);
  // The tree knows no root yet; the start asks the service all the same.
  drive.start();
  ASSERT_TRUE(eventually([&] { return paths.running() == 1; }, 60));
  EXPECT_EQ(drive.status().phase, Phase::offline);
  paths.post(true);
  ASSERT_TRUE(eventually([&] { return drive.status().phase == Phase::ready; }, 60))
      << "a satisfied path did not start the worker";
  paths.post(false);
  ASSERT_TRUE(eventually([&] { return drive.status().phase == Phase::offline; }, 60));
  drive.stop();
  // The stop has also ended the monitor, not just the worker.
  EXPECT_EQ(paths.running(), 0);
  // A report after the stop changes nothing.
  paths.post(true);
  EXPECT_EQ(drive.status().phase, Phase::stopped);
}

// The same unsatisfied path as above, but with loopbackCountsAsNetwork left at its default, so the
// drive becomes ready without a satisfied report.
TEST_F(JournalDriveStopTest, ALoopbackServiceCountsAsReachableWhateverThePathSays) {
  testing::ManualPathMonitor paths;
  auto settings = options(std::nullopt);
  settings.monitorNetwork = true;
  settings.monitors = paths.factory();
  paths.post(false);
  JournalDrive& drive = open(std::move(settings));
  drive.start();
  ASSERT_TRUE(eventually([&] { return drive.status().phase == Phase::ready; }, 10));
}

}  // namespace
}  // namespace kessa
