// The disk range cache in the managed layout, on real folders with posed volumes: ranges of every
// drive in the one pool of the managed cache folder, its account kept true across processes, its
// quota and floor of free bytes, and the managed generation.
#include <gtest/gtest.h>

#include "KessaCore/caches/CacheDirectory.h"
#include "KessaCore/caches/ContentCacheLocation.h"
#include "KessaCore/caches/ContentCacheMaintenance.h"
#include "KessaCore/caches/DiskRangeCache.h"
#include "KessaCore/caches/ManagedCacheStore.h"
#include "KessaCore/caches/RangeFileName.h"
#include "platform/FileFacts.h"
#include "platform/FileSystem.h"
#include "platform/Sha256.h"
#include "tests/support/BytePattern.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/Files.h"
#include "tests/support/ManualClock.h"
#include "tests/support/PosedVolumes.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using Accounting = ManagedCachePool::Accounting;
using testing::kGiB;
using testing::pattern;
using testing::TemporaryDirectory;
namespace fs = std::filesystem;

const std::string kDrive = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
const std::string kOtherDrive = "odd drive text";
const std::string kEndpoint = "https://kessa.example/api/";
const std::string kToken = "token-1";

RangeKey keyOf(std::int64_t offset, std::int64_t length, const std::string& version = "v1",
               const std::string& drive = kDrive) {
  return RangeKey{drive, version, offset, length};
}

class ManagedRangeLayoutTest : public ::testing::Test {
 protected:
  std::unique_ptr<DiskRangeCache> makeCache(FileSystem& files = FileSystem::real()) const {
    return std::make_unique<DiskRangeCache>(ContentCacheLocation::managed(support()), kEndpoint,
                                            kToken, DiskRangeCache::kDefaultLimit, clock_, volumes_,
                                            files);
  }
  // Hands `stores` to `cache` for later while this test holds pool.lock, so that they wait
  // together (the first may run alone); then waits until all ran.
  void handOver(DiskRangeCache& cache, const std::vector<std::pair<RangeKey, Bytes>>& stores) {
    store().locked([&](const ManagedCacheStore::Configuration&) {
      for (const auto& [key, bytes] : stores) {
        cache.insertLater(SharedBytes::owning(bytes), key, std::nullopt);
      }
    });
    cache.waitForStores();
  }
  DiskRangeCache& cache() {
    if (!cache_) cache_ = makeCache();
    return *cache_;
  }
  void insert(std::int64_t offset, const Bytes& bytes, const std::string& drive = kDrive) {
    cache().insert(bytes, keyOf(offset, static_cast<std::int64_t>(bytes.size()), "v1", drive),
                   std::nullopt);
  }
  fs::path support() const { return root_ / "support"; }
  fs::path cacheFolder() const { return support() / "ReadCache"; }
  fs::path rangeFile(std::int64_t offset, ByteView bytes, const std::string& drive = kDrive,
                     const std::string& version = "v1") const {
    return cacheFolder() / "Ranges" / ContentCacheLocation::driveFolderName(drive) /
           "ContentCache" / Sha256::hexJoined(kEndpoint, kToken) /
           Sha256::hexJoined(drive, version) /
           RangeFileName{offset, static_cast<std::int64_t>(bytes.size()), Sha256::hex(bytes)}
               .text();
  }
  ManagedCacheStore store() const { return ManagedCacheStore(support(), volumes_); }
  std::string managedGeneration() const {
    return store().locked([](const ManagedCacheStore::Configuration& configuration) {
      return configuration.generation;
    });
  }
  Accounting account() const {
    return json::decode<Accounting>(json::parse(testing::readFile(cacheFolder() / "usage.json")));
  }
  // The account the folder itself gives, counted afresh.
  Accounting recounted() const {
    return store().locked([&](const ManagedCacheStore::Configuration& configuration) {
      ManagedCachePool pool = store().pool(configuration);
      const ContentCacheUsage usage = pool.reconcile();
      return Accounting{usage.bytes, usage.ranges, false};
    });
  }
  ContentCacheMaintenance maintenance() const {
    return ContentCacheMaintenance::managed(support(), volumes_);
  }

  TemporaryDirectory root_;
  testing::ManualClock clock_;
  testing::PosedVolumes volumes_;
  std::unique_ptr<DiskRangeCache> cache_;
};

TEST_F(ManagedRangeLayoutTest, ARangeStoredByOneProcessIsReadByAnotherFromThePool) {
  const Bytes bytes = pattern(4096, 65'536);
  testing::ChildProcess writer([&] {
    const std::unique_ptr<DiskRangeCache> cache = makeCache();
    cache->insert(bytes, keyOf(4096, 65'536), cache->generation(kDrive));
    return 0;
  });
  ASSERT_EQ(writer.wait(), 0);
  EXPECT_EQ(cache().read(keyOf(4096, 65'536), managedGeneration()), bytes);
  EXPECT_EQ(cache().generation(kDrive), managedGeneration());
  EXPECT_EQ(cache().generation(kOtherDrive), managedGeneration());
  const fs::path file = rangeFile(4096, bytes);
  EXPECT_EQ(testing::modeOf(file), 0600u);
  EXPECT_EQ(account(), (Accounting{FileFacts::of(file).allocatedBytes, 1, false}));
}

TEST_F(ManagedRangeLayoutTest, ProcessesStoringAtOnceKeepTheAccountTrue) {
  constexpr int kProcesses = 4;
  constexpr int kRanges = 8;
  std::vector<std::unique_ptr<testing::ChildProcess>> writers;
  for (int process = 0; process < kProcesses; ++process) {
    writers.push_back(std::make_unique<testing::ChildProcess>([&, process] {
      const std::unique_ptr<DiskRangeCache> cache = makeCache();
      for (int range = 0; range < kRanges; ++range) {
        const std::int64_t offset = (process * kRanges + range) * 4096;
        cache->insert(pattern(offset, 4096),
                      keyOf(offset, 4096, "v1", process % 2 ? kDrive : kOtherDrive), std::nullopt);
      }
      return 0;
    }));
  }
  for (auto& writer : writers) ASSERT_EQ(writer->wait(), 0);
  EXPECT_EQ(account(), recounted());
  EXPECT_EQ(account().ranges, kProcesses * kRanges);
  EXPECT_EQ(maintenance().usage().drives, 2);
}

TEST_F(ManagedRangeLayoutTest, WithLessThanTenGibibytesFreeAnInsertEmptiesThePool) {
  for (int index = 0; index < 3; ++index) insert(index * 4096, pattern(index * 4096, 4096));
  ASSERT_EQ(account().ranges, 3);
  volumes_.free = 9 * kGiB;
  insert(20'000, pattern(20'000, 4096));
  EXPECT_FALSE(fs::exists(rangeFile(20'000, pattern(20'000, 4096))));
  EXPECT_EQ(account(), (Accounting{0, 0, false}));
  EXPECT_EQ(recounted(), account());
}

TEST_F(ManagedRangeLayoutTest, ARangeIsStoredOnlyWhenTheReserveStaysFreeBeyondIt) {
  const Bytes bytes = pattern(0, 4096);
  volumes_.free = ManagedCachePool::kReserve + 4095;
  insert(0, bytes);
  EXPECT_FALSE(fs::exists(rangeFile(0, bytes)));
  volumes_.free = ManagedCachePool::kReserve + 4096;
  insert(0, bytes);
  EXPECT_TRUE(fs::exists(rangeFile(0, bytes)));
}

// A range that does not fit, on a volume that still keeps its reserve, gives nothing back: the
// clean account says so, and no folder of the pool is walked, however many files it holds.
TEST_F(ManagedRangeLayoutTest, ARangeThatDoesNotFitWithNothingToGiveBackWalksNoFolder) {
  using Call = testing::FaultInjectingFileSystem::Call;
  for (int index = 0; index < 50; ++index) {
    insert(index * 4096, pattern(index * 4096, 4096), index % 2 ? kDrive : kOtherDrive);
  }
  const Accounting before = account();
  volumes_.free = ManagedCachePool::kReserve + 4095;
  testing::FaultInjectingFileSystem files;
  makeCache(files)->insert(pattern(1, 4096), keyOf(1 << 20, 4096), std::nullopt);
  EXPECT_EQ(files.calls(Call::list), 0);
  EXPECT_EQ(account(), before);
  EXPECT_EQ(recounted(), before);
}

TEST_F(ManagedRangeLayoutTest, OverTheUsersLimitTheRangeUsedLongestAgoGoes) {
  maintenance().setLimit(0);
  insert(0, pattern(0, 4096));
  EXPECT_FALSE(fs::exists(rangeFile(0, pattern(0, 4096))));
  EXPECT_EQ(account(), (Accounting{0, 0, false}));

  maintenance().setLimit(std::nullopt);
  std::vector<fs::path> files;
  for (int index = 0; index < 3; ++index) {
    if (index == 1) {
      // Room for two files of this size (a limit below 64 MiB is kept exactly).
      maintenance().setLimit(2 * FileFacts::of(files[0]).allocatedBytes);
    }
    insert(index * 4096, pattern(index * 4096, 4096));
    files.push_back(rangeFile(index * 4096, pattern(index * 4096, 4096)));
    if (index < 2) FileSystem::real().setModified(files.back(), 1000 + index);
  }
  EXPECT_FALSE(fs::exists(files[0]));
  EXPECT_TRUE(fs::exists(files[1]));
  EXPECT_TRUE(fs::exists(files[2]));
  EXPECT_EQ(account(), recounted());
  EXPECT_EQ(account().ranges, 2);
}

TEST_F(ManagedRangeLayoutTest, AfterAClearTheOldGenerationFindsAndStoresNothing) {
  const std::string before = *cache().generation(kDrive);
  cache().insert(pattern(0, 4096), keyOf(0, 4096), before);
  ASSERT_TRUE(cache().read(keyOf(0, 4096), before));
  maintenance().clear();
  EXPECT_FALSE(cache().read(keyOf(0, 4096), before));
  EXPECT_FALSE(cache().read(keyOf(0, 4096), std::nullopt));
  cache().insert(pattern(0, 4096), keyOf(0, 4096), before);
  EXPECT_FALSE(cache().read(keyOf(0, 4096), std::nullopt));
  EXPECT_NE(cache().generation(kDrive), before);
  EXPECT_EQ(account(), (Accounting{0, 0, false}));
}

TEST_F(ManagedRangeLayoutTest, AStoreOverADamagedFileCountsTheFolderAfresh) {
  const Bytes bytes = pattern(0, 16'384);
  insert(0, bytes);
  // Same name, other length: the store writes it again and recounts what the folder holds.
  testing::writeFile(rangeFile(0, bytes), std::string(100'000, 'x'));
  insert(0, bytes);
  EXPECT_EQ(cache().read(keyOf(0, 16'384), std::nullopt), bytes);
  EXPECT_EQ(account(), recounted());
  EXPECT_EQ(account().ranges, 1);
}

TEST_F(ManagedRangeLayoutTest, StoringTheSameBytesAgainLeavesTheAccountAlone) {
  const Bytes bytes = pattern(0, 4096);
  insert(0, bytes);
  FileSystem::real().setModified(cacheFolder() / "usage.json", 1000);
  insert(0, bytes);
  EXPECT_EQ(FileFacts::of(cacheFolder() / "usage.json").modified, 1000);
}

TEST_F(ManagedRangeLayoutTest, UnchangedContentSharesRangesCountedOnceInBytes) {
  insert(0, pattern(0, 4096));
  insert(4096, pattern(4096, 8192));
  const Accounting before = account();
  cache().unchangedContent(kDrive, "v1", "v2");
  EXPECT_EQ(cache().read(keyOf(0, 12'288, "v2"), std::nullopt), pattern(0, 12'288));
  EXPECT_EQ(account(), (Accounting{before.bytes, 4, false}));
  EXPECT_EQ(recounted(), account());
}

TEST_F(ManagedRangeLayoutTest, ACacheFolderWithoutItsMarkerOrItsDiskServesNothing) {
  insert(0, pattern(0, 4096));
  fs::remove(cacheFolder() / ".varnex-cache");
  EXPECT_FALSE(cache().read(keyOf(0, 4096), std::nullopt));
  EXPECT_FALSE(cache().generation(kDrive));
  testing::writeFile(cacheFolder() / ".varnex-cache", "varnex-kessa-read-cache-v1");
  ASSERT_TRUE(cache().read(keyOf(0, 4096), std::nullopt));

  volumes_.volume = "ANOTHER-DISK";
  EXPECT_FALSE(cache().read(keyOf(0, 4096), std::nullopt));
  insert(4096, pattern(4096, 4096));
  volumes_.volume.reset();
  EXPECT_FALSE(cache().read(keyOf(4096, 4096), std::nullopt));
}

// Stores waiting together share one frame: the account is marked dirty and clean once for all
// of them (twice when the first ran alone), and stays true.
TEST_F(ManagedRangeLayoutTest, StoresHandedOverTogetherChangeTheAccountOnceAndKeepItTrue) {
  testing::FaultInjectingFileSystem counted;
  const std::unique_ptr<DiskRangeCache> cache = makeCache(counted);
  cache->insert(pattern(0, 4096), keyOf(0, 4096), std::nullopt);
  const std::int64_t renamesBefore = counted.calls(testing::FaultInjectingFileSystem::Call::rename);
  std::vector<std::pair<RangeKey, Bytes>> stores;
  for (int index = 1; index <= 4; ++index) {
    stores.emplace_back(keyOf(index * 4096, 4096, "v1", index % 2 ? kDrive : kOtherDrive),
                        pattern(index * 4096, 4096));
  }
  handOver(*cache, stores);
  for (const auto& [key, bytes] : stores) EXPECT_EQ(cache->read(key, std::nullopt), bytes);
  // Four range files and, per frame of one drive, two accounts; separate stores would make 12.
  const std::int64_t renames =
      counted.calls(testing::FaultInjectingFileSystem::Call::rename) - renamesBefore;
  EXPECT_LE(renames, 4 + 3 * 2);
  EXPECT_EQ(account(), recounted());
  EXPECT_EQ(account().ranges, 5);
}

// Stores handed over together, with the n-th file call of each kind failing, for n = 1, 2, ...
// until none does: on reopen each range is whole or absent and the account is dirty or true.
TEST_F(ManagedRangeLayoutTest, EveryFailingFileCallInStoresHandedOverLeavesThePoolSound) {
  using Call = testing::FaultInjectingFileSystem::Call;
  std::vector<std::pair<RangeKey, Bytes>> stores;
  for (int index = 0; index < 3; ++index) {
    stores.emplace_back(keyOf(index * 4096, 4096), pattern(index * 4096, 4096));
  }
  // New range files are written in place: no rename or mode change (DiskRangeCacheTest has the
  // stores that replace a damaged file).
  for (const Call call :
       {Call::open, Call::write, Call::mkdir, Call::stat, Call::list, Call::lock}) {
    testing::FaultInjectingFileSystem files;
    int injected = 0;
    bool fired = true;
    for (int nth = 1; fired; ++nth) {
      ASSERT_LT(nth, 100) << "the fault keeps firing";
      fs::remove_all(cacheFolder() / "Ranges");
      fs::remove(cacheFolder() / "usage.json");
      {
        // The account is gone, so the frame also recounts the pool and makes its folders.
        const std::unique_ptr<DiskRangeCache> faulty = makeCache(files);
        files.arm(call, nth, EIO);
        handOver(*faulty, stores);
      }
      fired = files.fired();
      files.disarm();
      if (fired) ++injected;

      for (const auto& [key, bytes] : stores) {
        const std::optional<Bytes> read = cache().read(key, std::nullopt);
        EXPECT_TRUE(!read || *read == bytes) << static_cast<int>(call) << " " << nth;
      }
      const Accounting stored = ManagedCachePool(cacheFolder(), 0, 0).accounting();
      if (!stored.dirty) {
        EXPECT_EQ(stored, recounted()) << static_cast<int>(call) << " " << nth;
      }
    }
    EXPECT_GT(injected, 0) << static_cast<int>(call);
  }
}

}  // namespace
}  // namespace kessa
