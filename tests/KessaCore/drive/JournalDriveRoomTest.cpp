// A change that finds the journal full: it waits for room while the worker commits receipts, and
// is refused at once when waiting cannot help (offline, blocked, uploads standing still). A disk
// that is full refuses only what needs room, and writes and uploads go on once it has room. The
// drive runs on a stepped clock, so "recent progress" is exactly what the test says it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "KessaCore/journal/JournalDatabase.h"
#include "KessaCore/journal/JournalResultCode.h"
#include "KessaCore/namespace/NamespaceNode.h"
#include "KessaCore/namespace/NamespaceStore.h"
#include "tests/KessaCore/drive/JournalDriveFixture.h"
#include "tests/support/FaultInjectingVfs.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RawDatabase.h"

namespace kessa {
namespace {

using testing::eventually;
using testing::Fault;
using testing::FaultPlan;
using testing::JournalDriveFixture;
using Phase = JournalDrive::Phase;

constexpr std::int64_t kRows = 4;

class JournalDriveRoomTest : public JournalDriveFixture {
 protected:
  // The drive's worker may sleep on the stepped clock: the drive goes first.
  ~JournalDriveRoomTest() override { drive_.reset(); }

  // A drive whose journal holds kRows rows, with one upload committed just now (on the stepped
  // clock), so the worker counts as making progress.
  JournalDrive& warmDrive() {
    auto settings = options();
    settings.clock = &stepped_;
    settings.quotas = {.maxBytes = 1 << 20, .maxEntries = kRows, .maxNamespaceBytes = 1 << 26};
    JournalDrive& drive = started(std::move(settings));
    drive.list(drive.entryAt("/").inode);
    drive.create("/warm" + std::to_string(warmed_++), false);
    EXPECT_TRUE(eventually(
        [&] {
          const auto status = drive.status();
          return status.phase == Phase::ready && status.pending == 0;
        },
        10));
    // The commit freed its row at once: nothing named it.
    EXPECT_EQ(rows(), "0");
    return drive;
  }
  // Fills the journal with creates behind a first one the service holds; returns the gate.
  std::shared_ptr<testing::FaultGate> fillBehindAHeldUpload(JournalDrive& drive) {
    auto gate = hold(FaultPlan::procedure("create"));
    drive.create("/0", false);
    EXPECT_TRUE(eventually([&] { return gate->waiting() == 1; }, 10)) << "no upload began";
    for (int n = 1; n < kRows; ++n) drive.create("/" + std::to_string(n), false);
    EXPECT_EQ(drive.status().pending, kRows);
    return gate;
  }

  // The rows of the journal's queue, committed ones included.
  std::string rows() {
    return testing::RawDatabase(folder() / JournalDatabase::kFileName)
        .text("SELECT count(*) FROM mutations");
  }

  testing::ManualClock stepped_{testing::ManualClock::Sleeps::untilAdvanced};
  int warmed_ = 0;
};

TEST_F(JournalDriveRoomTest, AChangeWaitsForRoomWhileUploadsCommitAndThenSucceeds) {
  JournalDrive& drive = warmDrive();
  const auto gate = fillBehindAHeldUpload(drive);
  auto waiting = std::async(std::launch::async, [&] { return drive.create("/late", false); });
  ASSERT_TRUE(eventually([&] { return stepped_.sleepers() == 1; }, 10)) << "it did not wait";
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Reads and the worker go on meanwhile: the wait holds no lock.
  EXPECT_EQ(drive.entryAt("/1").path, "/1");

  gate->open();
  EXPECT_EQ(waiting.get().path, "/late");
  ASSERT_TRUE(eventually([&] { return drive.status().phase == Phase::ready; }, 10));
  for (const char* path : {"/0", "/1", "/2", "/3", "/late"}) {
    EXPECT_EQ(remote(path).path, path);
  }
  EXPECT_EQ(drive.status().pending, 0);
  EXPECT_EQ(rows(), "0");
}

TEST_F(JournalDriveRoomTest, AFullJournalRefusesAtOnceWhenWaitingCannotHelp) {
  struct Case {
    const char* name;
    std::optional<Fault> fault;  // what the service answers the first create; none: offline
  };
  const Case cases[] = {
      {"offline", std::nullopt},
      {"blocked", Fault::error(412, "Changed.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JournalDrive& drive = warmDrive();
    if (c.fault) {
      service().inject(FaultPlan::procedure("create"), *c.fault);
    } else {
      drive.setNetworkAvailable(false);
    }
    for (int n = 0; n < kRows; ++n)
      drive.create("/" + std::string(c.name) + std::to_string(n), false);
    if (c.fault) {
      ASSERT_TRUE(eventually([&] { return drive.status().phase == Phase::blocked; }, 10));
    }
    // A wait on the stepped clock would never end, since the test does not move it.
    auto refused = std::async(std::launch::async, [&] { return drive.create("/more", false); });
    ASSERT_TRUE(eventually(
        [&] { return refused.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10))
        << "it waited";
    EXPECT_KESSA_FAILURE(refused.get(), KessaFailure::kNoSpace, MutationJournal::kJournalFull);
    drive_.reset();
    std::filesystem::remove_all(folder());
  }
}

TEST_F(JournalDriveRoomTest, AWaitEndsWithTheQuotasRefusalOnceUploadsStandStill) {
  JournalDrive& drive = warmDrive();
  // The service turns every upload away for now: the worker waits out its back-off.
  service().inject(FaultPlan::procedure("create"), Fault::error(503, "Later.").repeated(100));
  for (int n = 0; n < kRows; ++n) drive.create("/" + std::to_string(n), false);
  ASSERT_TRUE(eventually([&] { return drive.status().phase == Phase::waiting; }, 10));
  auto refused = std::async(std::launch::async, [&] { return drive.create("/late", false); });
  // It waits only as long as the last commit is recent: the worker and the change both sleep.
  ASSERT_TRUE(eventually([&] { return stepped_.sleepers() == 2; }, 10)) << "it did not wait";
  stepped_.advance(JournalDrive::kProgressSeconds);
  EXPECT_KESSA_FAILURE(refused.get(), KessaFailure::kNoSpace, MutationJournal::kJournalFull);
  EXPECT_EQ(drive.status().pending, kRows);
}

// Every write the journal's database makes fails as on a full disk from the moment the worker
// records its upload's receipt, until room comes back. Meanwhile reads, listings and stats are
// answered from the tree, a new change is refused with 507, and the queue waits instead of
// blocking, once the journal's room reserve is spent on it; once there is room the upload's
// receipt and new changes go in on the same journal, without a retry or a restart, and the
// reserve is made again.
TEST_F(JournalDriveRoomTest, AFullDiskRefusesOnlyWhatNeedsRoomAndEverythingGoesOnOnceItHasRoom) {
  testing::FaultInjectingVfs disk;
  service().model().addFile(driveId_, "/remote.txt", bytesOf("remote"));
  auto settings = options();
  settings.clock = &stepped_;
  JournalDrive& drive = started(std::move(settings));
  const std::string root = drive.entryAt("/").inode;
  const std::string remoteFile = drive.entryAt("/remote.txt").inode;
  const auto gate = hold(FaultPlan::procedure("create"));
  const std::string kept = drive.create("/kept.txt", false).inode;
  drive.write(kept, 0, bytesOf("acknowledged"));
  ASSERT_TRUE(eventually([&] { return gate->waiting() == 1; }, 10)) << "no upload began";

  disk.arm(testing::FaultInjectingVfs::Call::write, 1, SQLITE_FULL,
           testing::FaultInjectingVfs::Persistence::persistent);
  gate->open();
  ASSERT_TRUE(eventually([&] { return disk.fired() && stepped_.sleepers() == 1; }, 10))
      << "the worker did not wait for room";
  const auto reserve = folder() / JournalDatabase::kReserveName;
  EXPECT_FALSE(std::filesystem::exists(reserve)) << "the reserve was not spent on the upload";
  const auto full = drive.status();
  EXPECT_EQ(full.phase, Phase::waiting);
  EXPECT_FALSE(full.errorCode) << "a full disk blocked the queue";
  EXPECT_KESSA_FAILURE(drive.create("/refused.txt", false), KessaFailure::kNoSpace,
                       JournalResultCode::failure(SQLITE_FULL).message());
  EXPECT_EQ(textOf(drive.read(kept, 0, 64)), "acknowledged");
  // Past the freshness window: the listing and the stat the service answers find no room in
  // the tree, which answers as it stands.
  stepped_.advance(JournalDrive::kFreshSeconds);
  std::vector<std::string> names;
  for (const FileEntry& child : drive.list(root)) names.push_back(child.path);
  EXPECT_EQ(names, (std::vector<std::string>{"/kept.txt", "/remote.txt"}));
  EXPECT_EQ(drive.refreshedEntry(remoteFile).path, "/remote.txt");

  disk.disarm();
  ASSERT_TRUE(eventually([&] { return stepped_.sleepers() == 1; }, 10));
  stepped_.advance(JournalDrive::kLongestSleep);
  ASSERT_TRUE(eventually([&] { return drive.status().phase == Phase::ready; }, 10))
      << "the upload did not go on";
  EXPECT_EQ(remote("/kept.txt").size, 12);
  drive.write(drive.create("/after.txt", false).inode, 0, bytesOf("room again"));
  ASSERT_TRUE(eventually([&] { return drive.status().phase == Phase::ready; }, 10));
  EXPECT_EQ(remote("/after.txt").size, 10);
  EXPECT_EQ(drive.status().pending, 0);
  EXPECT_TRUE(std::filesystem::exists(reserve)) << "the reserve was not made again";
}

// A folder listed moments ago (the stepped clock never leaves the freshness window) whose files
// are then dropped to make room in the drive's tree: a new name there lists it again at once.
// While what the tree must keep leaves no room for its listing, the name (and a stat of a file
// dropped from it) is refused as the disk full, not as a folder never loaded; once the uploads
// leave the other folder's files clean, they make the room and both go through.
TEST_F(JournalDriveRoomTest, AFolderUnlistedToMakeRoomIsListedAgainWithinTheFreshnessWindow) {
  service().model().addFolder(driveId_, "/a");
  service().model().addFolder(driveId_, "/b");
  for (const char* name : {"/a/x1", "/a/x2"}) service().model().addFile(driveId_, name, {});
  auto settings = options();
  settings.clock = &stepped_;
  // Room for six entries: the root, two folders, two files and one more.
  settings.quotas.maxNamespaceBytes =
      6 * (NamespaceNode::kCostBase + NamespaceNode::kCostPerKilobyte);
  JournalDrive& drive = started(std::move(settings));
  const std::string a = drive.entryAt("/a").inode;
  ASSERT_EQ(drive.list(a).size(), 2u);
  const auto gate = hold(FaultPlan::procedure("create"));
  // New files in the other folder wait to go up, so they must stay; making room for the second
  // drops the first folder's files, which were uploaded long ago.
  drive.create("/b/n1", false);
  drive.create("/b/n2", false);
  EXPECT_KESSA_FAILURE(drive.create("/a/new", false), KessaFailure::kNoSpace,
                       NamespaceStore::kMetadataLimit);
  EXPECT_KESSA_FAILURE(drive.entryAt("/a/x1"), KessaFailure::kNoSpace,
                       NamespaceStore::kMetadataLimit);
  gate->open();
  ASSERT_TRUE(eventually([&] { return drive.status().pending == 0; }, 10)) << "no upload ended";
  EXPECT_EQ(drive.entryAt("/a/x1").path, "/a/x1");
  EXPECT_EQ(drive.create("/a/new", false).path, "/a/new");
  std::vector<std::string> names;
  for (const FileEntry& child : drive.list(a)) names.push_back(child.path);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"/a/new", "/a/x1", "/a/x2"}));
}

}  // namespace
}  // namespace kessa
