// A managed pool on real folders: its account file and the dirty flag that survives a crash,
// counting by allocated blocks with hard links once, and pruning oldest first to its targets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <set>

#include "KessaCore/caches/CacheDirectory.h"
#include "KessaCore/caches/ManagedCachePool.h"
#include "KessaCore/caches/ManagedCacheStore.h"
#include "KessaCore/caches/RangeFileName.h"
#include "platform/FileFacts.h"
#include "platform/Sha256.h"
#include "platform/UniqueFd.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Failures.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/Files.h"
#include "tests/support/PosedVolumes.h"
#include "tests/support/RangeFiles.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using Accounting = ManagedCachePool::Accounting;
using testing::kGiB;
using testing::putRangeFile;
using testing::TemporaryDirectory;
namespace fs = std::filesystem;

constexpr std::int64_t kMiB = 1'048'576;
constexpr std::int64_t kPlenty = 100 * kGiB;
const std::string kDrive = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
const std::string kOtherDrive(64, 'a');

std::int64_t allocated(const fs::path& file) { return FileFacts::of(file).allocatedBytes; }

class ManagedCachePoolTest : public ::testing::Test {
 protected:
  fs::path drive(const std::string& name = kDrive) const { return root_ / "Ranges" / name; }
  fs::path put(std::int64_t offset, std::int64_t size, std::optional<double> modified = {},
               const std::string& name = kDrive, const std::string& version = "v1") const {
    return putRangeFile(drive(name), version, offset, size, 0, modified);
  }
  ManagedCachePool open(std::int64_t limit = kGiB, std::int64_t free = kPlenty) const {
    return ManagedCachePool(root_.path(), limit, free);
  }
  Accounting onDisk() const {
    return json::decode<Accounting>(json::parse(testing::readFile(root_ / "usage.json")));
  }
  std::set<fs::path> remaining() const {
    std::set<fs::path> files;
    for (const std::string& name : {kDrive, kOtherDrive}) {
      for (fs::path& file : CacheDirectory(drive(name)).files()) files.insert(std::move(file));
    }
    return files;
  }

  TemporaryDirectory root_;
};

TEST_F(ManagedCachePoolTest, AMissingOrDamagedAccountOpensDirty) {
  struct Case {
    const char* content;  // nullptr: no file
    Accounting opened;
  };
  const Case cases[] = {
      {nullptr, {0, 0, true}},
      {"{\"bytes\":-1,\"ranges\":2,\"dirty\":false}", {-1, 2, true}},
      {"{\"bytes\":5,\"ranges\":-2,\"dirty\":false}", {5, -2, true}},
      {"{\"bytes\":5,\"ranges\":2}", {0, 0, true}},
      {"not json", {0, 0, true}},
      {"{\"bytes\":5,\"ranges\":2,\"dirty\":false}", {5, 2, false}},
      // Numbers no pool reaches are recounted, not trusted.
      {"{\"bytes\":9223372036854775807,\"ranges\":2,\"dirty\":false}",
       {9223372036854775807, 2, true}},
      {"{\"bytes\":5,\"ranges\":9223372036854775806,\"dirty\":false}",
       {5, 9223372036854775806, true}},
      {"{\"bytes\":9007199254740992,\"ranges\":2,\"dirty\":false}", {9007199254740992, 2, false}},
  };
  for (const Case& each : cases) {
    fs::remove(root_ / "usage.json");
    if (each.content) testing::writeFile(root_ / "usage.json", each.content);
    EXPECT_EQ(open().accounting(), each.opened) << (each.content ? each.content : "no file");
  }
  // Larger than its bound: not read at all.
  testing::writeFile(root_ / "usage.json",
                     "{\"bytes\":5,\"ranges\":2,\"dirty\":false}" + std::string(4096, ' '));
  EXPECT_EQ(open().accounting(), (Accounting{0, 0, true}));
}

TEST_F(ManagedCachePoolTest, TheFirstBeginRecountsAndMarksTheAccountDirtyOnDisk) {
  const fs::path a = put(0, 4096);
  const fs::path b = put(4096, 10'000, {}, kOtherDrive);
  ManagedCachePool pool = open();
  pool.begin();
  const Accounting expected{allocated(a) + allocated(b), 2, true};
  EXPECT_EQ(pool.accounting(), expected);
  EXPECT_EQ(onDisk(), expected);
  // A second begin on the same object does nothing, not even a recount.
  put(20'000, 4096);
  pool.begin();
  EXPECT_EQ(pool.accounting(), expected);
}

TEST_F(ManagedCachePoolTest, AnInsertionIsCountedAndWrittenCleanAtFinish) {
  ManagedCachePool pool = open();
  pool.begin();
  const fs::path file = put(0, 8192);
  pool.added(file);
  pool.finish();
  EXPECT_EQ(onDisk(), (Accounting{allocated(file), 1, false}));
  // added() counts only regular files that are there.
  EXPECT_EQ(testing::errnoOf([&] { pool.added(root_ / "missing.range"); }), EIO);
  EXPECT_EQ(testing::errnoOf([&] { pool.added(root_.path()); }), EIO);
  EXPECT_EQ(pool.accounting().ranges, 1);
}

// A clean account near the int64 maximum once made the next stored file overflow the sums.
TEST_F(ManagedCachePoolTest, AnAccountNearTheMaximumIsRecountedBeforeTheNextFile) {
  const fs::path first = put(0, 4096);
  testing::writeFile(root_ / "usage.json",
                     "{\"bytes\":9223372036854775800,\"ranges\":9223372036854775807,"
                     "\"dirty\":false}");
  ManagedCachePool pool = open();
  pool.begin();
  const fs::path second = put(4096, 8192);
  pool.added(second);
  pool.finish();
  EXPECT_EQ(onDisk(), (Accounting{allocated(first) + allocated(second), 2, false}));
  EXPECT_EQ(remaining().size(), 2u);
}

// A change that stores a file and prunes runs with the n-th file call of each kind failing, for
// n = 1, 2, ... until none does. After each run the account on disk is dirty, or clean and exactly
// what a recount finds: a clean account never lies.
TEST_F(ManagedCachePoolTest, EveryFailingFileCallLeavesAnAccountThatIsDirtyOrTrue) {
  using Call = testing::FaultInjectingFileSystem::Call;
  // The account is written in place: a change renames nothing and changes no mode.
  for (const Call call :
       {Call::open, Call::read, Call::write, Call::stat, Call::unlink, Call::list}) {
    testing::FaultInjectingFileSystem files;
    int injected = 0;
    bool fired = true;
    for (int nth = 1; fired; ++nth) {
      ASSERT_LT(nth, 100) << "the fault keeps firing";
      fs::remove_all(root_ / "Ranges");
      fs::remove(root_ / "usage.json");
      put(0, 4096, 1000);
      put(4096, 4096, 2000);
      {
        ManagedCachePool clean = open();
        clean.begin();
        clean.finish();
      }
      files.arm(call, nth, EIO);
      try {
        // Three files over a limit of two: the oldest goes.
        ManagedCachePool pool(root_.path(), allocated(put(0, 4096, 1000)) * 2, kPlenty, files);
        pool.begin();
        const fs::path file = put(8192, 4096, 3000);
        pool.added(file);
        pool.finish();
      } catch (const std::exception&) {
        // A failure may stop the change anywhere; only what it leaves on disk matters.
      }
      fired = files.fired();
      files.disarm();
      if (fired) ++injected;

      ManagedCachePool reopened = open();
      const Accounting stored = reopened.accounting();
      if (stored.dirty) continue;
      const ContentCacheUsage counted = reopened.reconcile();
      EXPECT_EQ(stored.bytes, counted.bytes) << static_cast<int>(call) << " " << nth;
      EXPECT_EQ(stored.ranges, counted.ranges) << static_cast<int>(call) << " " << nth;
    }
    EXPECT_GT(injected, 0) << static_cast<int>(call);
  }
}

TEST_F(ManagedCachePoolTest, FinishWithoutBeginWritesNothingEvenOverTheLimit) {
  put(0, 8192);
  ManagedCachePool pool = open(0);
  pool.finish();
  EXPECT_FALSE(fs::exists(root_ / "usage.json"));
  EXPECT_EQ(remaining().size(), 1u);
}

TEST_F(ManagedCachePoolTest, HardLinkedFilesCountOnceInBytesAndTwiceInFiles) {
  const fs::path file = put(0, 8192);
  ManagedCachePool pool = open();
  pool.begin();
  const fs::path link = drive() / "ContentCache" / "realm" / "v2" / file.filename();
  fs::create_directories(link.parent_path());
  fs::create_hard_link(file, link);
  pool.added(link);
  EXPECT_EQ(pool.accounting(), (Accounting{allocated(file), 2, true}));
  const ContentCacheUsage usage = pool.reconcile();
  EXPECT_EQ(usage.bytes, allocated(file));
  EXPECT_EQ(usage.ranges, 2);
  EXPECT_EQ(usage.drives, 1);
}

TEST_F(ManagedCachePoolTest, PruneTargetsKeepSlackBelowTheLimitAndTheReserveFree) {
  struct Case {
    std::int64_t bytes, limit, free, target;
  };
  const Case cases[] = {
      // Over the limit: 5 % below it, 64 MiB at the most; below 64 MiB exactly to the limit.
      {1200 * kMiB, 1024 * kMiB, kPlenty, 1024 * kMiB - 1024 * kMiB / 20},
      {11 * kGiB, 10 * kGiB, kPlenty, 10 * kGiB - 64 * kMiB},
      {40 * kMiB, 32 * kMiB, kPlenty, 32 * kMiB},
      // Pruned for another reason (too many files): no byte has to go.
      {kGiB / 2, kGiB, kPlenty, kGiB / 2},
      // Less than 10 GiB free: the shortfall is given back.
      {3 * kGiB, 5 * kGiB, 9 * kGiB, 2 * kGiB},
      {kGiB / 2, 5 * kGiB, 9 * kGiB, 0},
      {3 * kGiB, 5 * kGiB, 10 * kGiB, 3 * kGiB},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(ManagedCachePool::pruneTarget(each.bytes, each.limit, each.free), each.target)
        << each.bytes << " " << each.limit << " " << each.free;
  }
}

TEST_F(ManagedCachePoolTest, PruneDeletesOldestFirstAcrossDrives) {
  const fs::path oldest = put(0, 4096, 1000, kOtherDrive);
  const fs::path middle = put(4096, 4096, 2000);
  const fs::path newest = put(8192, 4096, 3000, kOtherDrive);
  ManagedCachePool pool = open(allocated(newest));
  pool.begin();
  pool.finish();
  EXPECT_EQ(remaining(), std::set<fs::path>{newest});
  EXPECT_EQ(pool.accounting(), (Accounting{allocated(newest), 1, false}));
  EXPECT_EQ(onDisk(), pool.accounting());
  EXPECT_FALSE(fs::exists(oldest) || fs::exists(middle));
}

TEST_F(ManagedCachePoolTest, FilesOfEqualDateGoInListingOrder) {
  for (int index = 0; index < 4; ++index) put(index * 4096, 4096, 1000);
  const std::vector<fs::path> listed = CacheDirectory(drive()).files();
  ManagedCachePool pool = open(2 * allocated(listed[0]));
  pool.prune();
  EXPECT_EQ(remaining(), (std::set<fs::path>{listed[2], listed[3]}));
}

// The file-count bound on its own: far below the byte limit, one file too many makes the oldest go.
TEST_F(ManagedCachePoolTest, OneFileOverTheFileLimitMakesTheOldestGo) {
  const fs::path oldest = put(0, 1, 1000, kDrive, "v0");
  // Version folders of 2,048 one-byte files, written plainly: the pool reads only names and dates.
  const std::string digest = Sha256::hex(std::string_view("\x01"));
  for (std::int64_t index = 1; index <= ManagedCachePool::kFileLimit; ++index) {
    const fs::path folder =
        drive() / "ContentCache" / "realm" / ("v" + std::to_string(index / 2048 + 1));
    if (index % 2048 == 0 || index == 1) fs::create_directories(folder);
    UniqueFd file(::open((folder / RangeFileName{index, 1, digest}.text()).c_str(),
                         O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    ASSERT_TRUE(file.valid());
    ASSERT_EQ(::write(file.get(), "\x01", 1), 1);
  }
  ManagedCachePool pool = open(kGiB);
  pool.begin();
  pool.finish();
  EXPECT_FALSE(fs::exists(oldest));
  EXPECT_EQ(pool.accounting().ranges, ManagedCachePool::kFileLimit);
  EXPECT_EQ(onDisk(), pool.accounting());
}

TEST_F(ManagedCachePoolTest, WithLessThanTheReserveFreeThePoolGivesBackTheShortfall) {
  std::vector<fs::path> files;
  for (int index = 0; index < 4; ++index) files.push_back(put(index * 4096, 4096, 1000 + index));
  const std::int64_t each = allocated(files[0]);
  // 2 files' worth missing from the reserve: the two oldest go, though far below the limit.
  ManagedCachePool pool = open(kGiB, ManagedCachePool::kReserve - 2 * each);
  pool.begin();
  pool.finish();
  EXPECT_EQ(remaining(), (std::set<fs::path>{files[2], files[3]}));
  // With 9 GiB free the shortfall is larger than the pool: nothing stays.
  ManagedCachePool starved = open(kGiB, 9 * kGiB);
  starved.prune();
  EXPECT_TRUE(remaining().empty());
  EXPECT_EQ(starved.accounting().bytes, 0);
}

TEST_F(ManagedCachePoolTest, WithLimitZeroEveryFinishEmptiesThePool) {
  put(0, 4096);
  ManagedCachePool pool = open(0);
  pool.begin();
  pool.added(put(4096, 4096, {}, kOtherDrive));
  pool.finish();
  EXPECT_TRUE(remaining().empty());
  EXPECT_EQ(onDisk(), (Accounting{0, 0, false}));
}

TEST_F(ManagedCachePoolTest, EmptiedFoldersGoButDriveFoldersAndRangesStay) {
  const fs::path file = put(0, 4096);
  testing::writeFile(drive() / "content-cache.lock", "");
  const fs::path kept = put(0, 4096, {}, kOtherDrive);
  testing::writeFile(kept.parent_path() / "notes.txt", "not a range file");
  ManagedCachePool pool = open();
  pool.removeAllFiles();
  EXPECT_FALSE(fs::exists(drive() / "ContentCache"));
  EXPECT_TRUE(fs::exists(drive() / "content-cache.lock"));
  // A folder that still holds something stays, with what it holds.
  EXPECT_TRUE(fs::exists(kept.parent_path() / "notes.txt"));
  EXPECT_FALSE(fs::exists(kept));
  fs::remove_all(drive(kOtherDrive));
  fs::remove_all(drive());
  put(0, 4096);
  fs::remove_all(drive() / "content-cache.lock");
  open().removeAllFiles();
  // Without its lock file the drive folder empties too, but "Ranges" itself never goes.
  EXPECT_TRUE(fs::exists(root_ / "Ranges"));
  EXPECT_FALSE(fs::exists(drive()));
}

TEST_F(ManagedCachePoolTest, OnlyDriveFoldersInRangesBelongToThePool) {
  put(0, 4096);
  putRangeFile(root_ / "Ranges" / "not-a-drive", "v1", 0, 4096);
  putRangeFile(root_ / "elsewhere", "v1", 0, 4096);
  ManagedCachePool pool = open();
  EXPECT_EQ(pool.reconcile().ranges, 1);
  pool.removeAllFiles();
  EXPECT_EQ(pool.reconcile().ranges, 0);
  EXPECT_EQ(CacheDirectory(root_ / "Ranges" / "not-a-drive").files().size(), 1u);
}

// The account through a crash: a process killed between begin() and finish() holds the store's
// lock and has changed files; the next process gets the lock, finds the account dirty and
// rebuilds the true figures before changing anything.
TEST(ManagedCachePoolCrashTest, AChangeKilledBeforeFinishIsRecountedByTheNextBegin) {
  TemporaryDirectory support;
  testing::PosedVolumes volumes;
  const ManagedCacheStore store(support.path(), volumes);
  const fs::path cache = support / "ReadCache";
  const fs::path drive = cache / "Ranges" / kDrive;
  std::int64_t before = 0;
  store.locked([&](const ManagedCacheStore::Configuration& configuration) {
    ManagedCachePool pool = store.pool(configuration);
    pool.begin();
    const fs::path file = putRangeFile(drive, "v1", 0, 4096);
    pool.added(file);
    pool.finish();
    before = allocated(file);
  });

  testing::PipeSignal changed;
  testing::ChildProcess child([&] {
    store.locked([&](const ManagedCacheStore::Configuration& configuration) {
      ManagedCachePool pool = store.pool(configuration);
      pool.begin();
      const fs::path file = putRangeFile(drive, "v1", 4096, 20'000);
      pool.added(file);
      const fs::path link = drive / "ContentCache" / "realm" / "v2" / file.filename();
      fs::create_directories(link.parent_path());
      fs::create_hard_link(file, link);
      pool.added(link);
      changed.notify();
      ::pause();
    });
    return 0;
  });
  ASSERT_TRUE(changed.wait());
  child.kill(SIGKILL);
  ASSERT_EQ(child.wait(), 128 + SIGKILL);

  store.locked([&](const ManagedCacheStore::Configuration& configuration) {
    ManagedCachePool pool = store.pool(configuration);
    EXPECT_TRUE(pool.accounting().dirty);
    pool.begin();
    std::int64_t bigger = 0;
    for (const fs::path& file : CacheDirectory(drive).files()) {
      if (FileFacts::of(file).size == 20'000) bigger = allocated(file);
    }
    ASSERT_GT(bigger, 0);
    EXPECT_EQ(pool.accounting(), (Accounting{before + bigger, 3, true}));
  });
}

}  // namespace
}  // namespace kessa
