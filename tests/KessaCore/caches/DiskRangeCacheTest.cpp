// The disk range cache in the per-drive layouts, on real folders: what it serves, what it stores,
// how generations and pruning bound it, and that processes share it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "KessaCore/caches/CacheDirectory.h"
#include "KessaCore/caches/ContentCacheLocation.h"
#include "KessaCore/caches/DiskRangeCache.h"
#include "KessaCore/caches/PerDriveRangeLayout.h"
#include "KessaCore/caches/RangeFileName.h"
#include "platform/FileFacts.h"
#include "platform/FileSystem.h"
#include "platform/FolderListing.h"
#include "platform/ForwardingFileSystem.h"
#include "platform/Json.h"
#include "platform/Sha256.h"
#include "platform/VolumeFacts.h"
#include "tests/support/BytePattern.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/Files.h"
#include "tests/support/ManualClock.h"
#include "tests/support/PosedVolumes.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using testing::ChildProcess;
using testing::ManualClock;
using testing::pattern;
using testing::TemporaryDirectory;
namespace fs = std::filesystem;

constexpr std::int64_t kMiB = 1'048'576;
const std::string kDrive = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
const std::string kEndpoint = "https://kessa.example/api/";
const std::string kToken = "token-1";

RangeKey keyOf(std::int64_t offset, std::int64_t length, const std::string& version = "v1") {
  return RangeKey{kDrive, version, offset, length};
}

class DiskRangeCacheTest : public ::testing::Test {
 protected:
  DiskRangeCache& cache() {
    if (!cache_) cache_ = makeCache(DiskRangeCache::kDefaultLimit);
    return *cache_;
  }
  std::unique_ptr<DiskRangeCache> makeCache(std::int64_t limit) const {
    return std::make_unique<DiskRangeCache>(ContentCacheLocation::mountsRoot(root_.path()),
                                            kEndpoint, kToken, limit, clock_);
  }
  CacheDirectory driveFolder() const { return CacheDirectory(root_ / kDrive); }
  fs::path versionFolder(const std::string& version = "v1") const {
    return driveFolder().contentFolder() / Sha256::hexJoined(kEndpoint, kToken) /
           Sha256::hexJoined(kDrive, version);
  }
  fs::path rangeFile(std::int64_t offset, ByteView bytes, const std::string& version = "v1") const {
    return versionFolder(version) /
           RangeFileName{offset, static_cast<std::int64_t>(bytes.size()), Sha256::hex(bytes)}
               .text();
  }
  void insert(std::int64_t offset, const Bytes& bytes, const std::string& version = "v1") {
    cache().insert(bytes, keyOf(offset, static_cast<std::int64_t>(bytes.size()), version),
                   std::nullopt);
  }
  std::vector<fs::path> storedFiles() const { return driveFolder().files(); }

  TemporaryDirectory root_;
  ManualClock clock_;
  std::unique_ptr<DiskRangeCache> cache_;
};

TEST_F(DiskRangeCacheTest, ARangeStoredByOneProcessIsReadByAnother) {
  const Bytes bytes = pattern(4096, 65'536);
  ChildProcess writer([&] {
    DiskRangeCache cache(ContentCacheLocation::mountsRoot(root_.path()), kEndpoint, kToken,
                         DiskRangeCache::kDefaultLimit);
    cache.insert(bytes, keyOf(4096, 65'536), cache.generation(kDrive));
    return 0;
  });
  ASSERT_EQ(writer.wait(), 0);
  EXPECT_EQ(cache().read(keyOf(4096, 65'536), cache().generation(kDrive)), bytes);
  // The file lies where the layout says, private to the user.
  EXPECT_EQ(testing::modeOf(rangeFile(4096, bytes)), 0600u);
  EXPECT_EQ(testing::modeOf(versionFolder()), 0700u);
}

TEST_F(DiskRangeCacheTest, ManyProcessesStoringAtOnceLoseNothing) {
  constexpr int kProcesses = 4;
  constexpr int kRanges = 8;
  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (int process = 0; process < kProcesses; ++process) {
    writers.push_back(std::make_unique<ChildProcess>([&, process] {
      DiskRangeCache cache(ContentCacheLocation::mountsRoot(root_.path()), kEndpoint, kToken,
                           DiskRangeCache::kDefaultLimit);
      for (int range = 0; range < kRanges; ++range) {
        const std::int64_t offset = (process * kRanges + range) * 4096;
        cache.insert(pattern(offset, 4096), keyOf(offset, 4096), std::nullopt);
      }
      return 0;
    }));
  }
  for (auto& writer : writers) ASSERT_EQ(writer->wait(), 0);
  const std::int64_t total = kProcesses * kRanges * 4096;
  EXPECT_EQ(cache().read(keyOf(0, total), std::nullopt), pattern(0, total));
  // Every process counted its stores in the one account.
  EXPECT_EQ(PerDriveRangeLayout::Account::fromJson(json::parse(
                testing::readFile(root_ / kDrive / PerDriveRangeLayout::kAccountFileName))),
            (PerDriveRangeLayout::Account{total, kProcesses * kRanges, false}));
}

TEST_F(DiskRangeCacheTest, AdjacentRangesJoinAndAPartIsAFragment) {
  insert(0, pattern(0, 4096));
  EXPECT_FALSE(cache().read(keyOf(0, 8192), std::nullopt));
  EXPECT_EQ(cache().fragments(keyOf(0, 8192), std::nullopt),
            (std::vector<DiskRangeCache::Fragment>{{0, pattern(0, 4096)}}));

  insert(4096, pattern(4096, 4096));
  EXPECT_EQ(cache().read(keyOf(0, 8192), std::nullopt), pattern(0, 8192));
  // A part inside one file is cut out of it.
  EXPECT_EQ(cache().fragments(keyOf(100, 50), std::nullopt),
            (std::vector<DiskRangeCache::Fragment>{{100, pattern(100, 50)}}));
  EXPECT_EQ(cache().read(keyOf(4000, 200), std::nullopt), pattern(4000, 200));
}

TEST_F(DiskRangeCacheTest, GapsStayGapsAndTheFartherReachingFileServes) {
  insert(0, pattern(0, 100));
  insert(200, pattern(200, 100));
  EXPECT_EQ(
      cache().fragments(keyOf(0, 300), std::nullopt),
      (std::vector<DiskRangeCache::Fragment>{{0, pattern(0, 100)}, {200, pattern(200, 100)}}));
  EXPECT_FALSE(cache().read(keyOf(0, 300), std::nullopt));

  // Two files cover offset 0; the one reaching farther is used (its bytes are told apart).
  insert(0, pattern(0, 150, 7));
  insert(0, pattern(0, 300, 9));
  EXPECT_EQ(cache().fragments(keyOf(0, 300), std::nullopt),
            (std::vector<DiskRangeCache::Fragment>{{0, pattern(0, 300, 9)}}));
}

TEST_F(DiskRangeCacheTest, KeysOutOfBoundsFindNothing) {
  insert(0, pattern(0, 4096));
  for (const RangeKey& key : {keyOf(0, 0), keyOf(0, 8'388'609), keyOf(-1, 10), keyOf(0, -5),
                              keyOf(std::numeric_limits<std::int64_t>::max(), 2)}) {
    EXPECT_TRUE(cache().fragments(key, std::nullopt).empty()) << key.offset << "+" << key.length;
    EXPECT_FALSE(cache().read(key, std::nullopt));
  }
}

TEST_F(DiskRangeCacheTest, AFileDamagedBeforeOrAfterItWasServedIsNeverServedAndAStoreRewritesIt) {
  struct Case {
    const char* name;
    void (*damage)(const fs::path& file, std::string content);
  };
  const Case cases[] = {
      {"same size, other bytes",
       [](const fs::path& file, std::string content) {
         content[10] = static_cast<char>(content[10] ^ 0x55);
         testing::writeFile(file, content);
       }},
      {"one byte more",
       [](const fs::path& file, std::string content) { testing::writeFile(file, content + "x"); }},
      {"one byte less",
       [](const fs::path& file, std::string content) {
         content.pop_back();
         testing::writeFile(file, content);
       }},
  };
  std::int64_t offset = 0;
  for (const bool servedFirst : {false, true})
    for (const Case& c : cases) {
      offset += 10'000;
      const Bytes bytes = pattern(offset, 4096);
      insert(offset, bytes);
      const fs::path file = rangeFile(offset, bytes);
      // A file served once had its digest checked and remembered: the change must still be seen.
      if (servedFirst) {
        ASSERT_EQ(cache().read(keyOf(offset, 4096), std::nullopt), bytes) << c.name;
      }
      c.damage(file, testing::readFile(file));
      EXPECT_FALSE(cache().read(keyOf(offset, 4096), std::nullopt)) << c.name;
      EXPECT_TRUE(cache().fragments(keyOf(offset, 4096), std::nullopt).empty()) << c.name;
      EXPECT_TRUE(fs::exists(file)) << c.name;  // skipped, not deleted

      insert(offset, bytes);
      EXPECT_EQ(textOf(bytes), testing::readFile(file)) << c.name;
      EXPECT_EQ(cache().read(keyOf(offset, 4096), std::nullopt), bytes) << c.name;
    }
}

TEST_F(DiskRangeCacheTest, AnOldGenerationNeitherReadsNorStores) {
  const std::optional<std::string> initial = cache().generation(kDrive);
  ASSERT_EQ(initial, "initial");
  insert(0, pattern(0, 4096));
  driveFolder().locked([&] { driveFolder().advanceGeneration(); });
  const std::optional<std::string> current = cache().generation(kDrive);
  ASSERT_TRUE(current);
  EXPECT_NE(current, initial);

  EXPECT_FALSE(cache().read(keyOf(0, 4096), initial));
  EXPECT_TRUE(cache().fragments(keyOf(0, 4096), initial).empty());
  cache().insert(pattern(4096, 4096), keyOf(4096, 4096), initial);
  EXPECT_EQ(storedFiles().size(), 1u);

  EXPECT_EQ(cache().read(keyOf(0, 4096), current), pattern(0, 4096));
  cache().insert(pattern(4096, 4096), keyOf(4096, 4096), current);
  EXPECT_EQ(cache().read(keyOf(0, 8192), current), pattern(0, 8192));
}

// A read served from memory asks for the generation every time: while the generation file keeps
// its stamp, the answer takes one stat and no lock; a clear, a first generation file or a
// damaged one is seen at the next call.
TEST_F(DiskRangeCacheTest, TheGenerationIsReadAgainOnlyOnceItsFileChanged) {
  testing::FaultInjectingFileSystem files;
  DiskRangeCache cache(ContentCacheLocation::mountsRoot(root_.path()), kEndpoint, kToken,
                       DiskRangeCache::kDefaultLimit, clock_, VolumeFacts::system(), files);
  using Call = testing::FaultInjectingFileSystem::Call;
  const fs::path generationFile = root_ / kDrive / "content-cache-generation";
  const auto advance = [&] { driveFolder().locked([&] { driveFolder().advanceGeneration(); }); };
  struct Step {
    const char* name;
    std::function<void()> change;
    bool readAgain;
  };
  const Step steps[] = {
      {"first look", [] {}, true},
      {"no file, unchanged", [] {}, false},
      {"first clear", advance, true},
      {"unchanged", [] {}, false},
      {"another clear", advance, true},
      {"damaged", [&] { testing::writeFile(generationFile, "not a generation"); }, true},
      {"still damaged", [] {}, true},
      {"replaced", advance, true},
      {"unchanged again", [] {}, false},
  };
  for (const Step& step : steps) {
    step.change();
    const std::int64_t locks = files.calls(Call::lock);
    const std::int64_t stats = files.calls(Call::stat);
    const std::optional<std::string> generation = cache.generation(kDrive);
    EXPECT_EQ(files.calls(Call::lock) > locks, step.readAgain) << step.name;
    if (!step.readAgain) {
      EXPECT_EQ(files.calls(Call::stat), stats + 1) << step.name;
    }
    // The truth: the file itself, read under the lock.
    std::optional<std::string> truth;
    try {
      truth = driveFolder().locked([&] { return driveFolder().generation(); });
    } catch (const std::exception&) {
    }
    EXPECT_EQ(generation, truth) << step.name;
    EXPECT_EQ(cache.generationAndFragments(keyOf(0, 1)).generation, truth) << step.name;
  }
}

// A store handed over for later is checked as a store now: its length, and its generation
// against the one in force when it runs.
TEST_F(DiskRangeCacheTest, AStoreHandedOverIsCheckedWhenItRuns) {
  const std::optional<std::string> initial = cache().generation(kDrive);
  driveFolder().locked([&] { driveFolder().advanceGeneration(); });
  const std::optional<std::string> current = cache().generation(kDrive);
  ASSERT_TRUE(initial && current);
  struct Case {
    std::optional<std::string> generation;
    std::int64_t length;  // of the key; the bytes hold 4096
    bool stored;
  };
  const Case cases[] = {
      {current, 4096, true},  {std::nullopt, 4096, true}, {initial, 4096, false},
      {current, 4095, false}, {current, 4097, false},
  };
  std::int64_t offset = 0;
  for (const Case& test : cases) {
    offset += 8192;
    const Bytes bytes = pattern(offset, 4096);
    cache().insertLater(SharedBytes::owning(bytes), keyOf(offset, test.length), test.generation);
    cache().waitForStores();
    EXPECT_EQ(cache().read(keyOf(offset, 4096), std::nullopt).has_value(), test.stored)
        << test.generation.value_or("none") << " " << test.length;
  }
  EXPECT_EQ(storedFiles().size(), 2u);
}

TEST_F(DiskRangeCacheTest, ADamagedGenerationFileTurnsTheDriveCacheOff) {
  insert(0, pattern(0, 4096));
  const fs::path generationFile = root_ / kDrive / "content-cache-generation";
  testing::writeFile(generationFile, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F\n");
  EXPECT_FALSE(cache().generation(kDrive));
  EXPECT_FALSE(cache().read(keyOf(0, 4096), std::nullopt));
  insert(4096, pattern(4096, 4096));
  cache().unchangedContent(kDrive, "v1", "v2");
  EXPECT_EQ(storedFiles().size(), 1u);
  // Nothing repairs the file.
  EXPECT_EQ(testing::readFile(generationFile), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F\n");
}

TEST_F(DiskRangeCacheTest, OneLookGivesTheGenerationAndTheStoredPiecesUnderIt) {
  const DiskRangeCache::Found empty = cache().generationAndFragments(keyOf(0, 100));
  EXPECT_EQ(empty.generation, "initial") << "nothing stored is no failure";
  EXPECT_TRUE(empty.fragments.empty());

  insert(0, pattern(0, 100));
  driveFolder().locked([&] { driveFolder().advanceGeneration(); });
  const DiskRangeCache::Found found = cache().generationAndFragments(keyOf(50, 100));
  EXPECT_EQ(found.generation, cache().generation(kDrive));
  ASSERT_EQ(found.fragments.size(), 1u);
  EXPECT_EQ(found.fragments[0].offset, 50);
  EXPECT_EQ(Bytes(found.fragments[0].bytes->begin(), found.fragments[0].bytes->end()),
            pattern(50, 50));
  EXPECT_TRUE(cache().generationAndFragments(keyOf(-1, 100)).fragments.empty());

  testing::writeFile(root_ / kDrive / "content-cache-generation", "not a generation");
  const DiskRangeCache::Found off = cache().generationAndFragments(keyOf(0, 100));
  EXPECT_FALSE(off.generation);
  EXPECT_TRUE(off.fragments.empty());
}

TEST_F(DiskRangeCacheTest, WholeJoinsPiecesThatLeaveNoGap) {
  insert(0, pattern(0, 100));
  insert(100, pattern(100, 100));
  insert(300, pattern(300, 100));
  struct Case {
    RangeKey key;
    std::optional<Bytes> bytes;
  };
  for (const Case& each :
       {Case{keyOf(0, 100), pattern(0, 100)}, Case{keyOf(50, 100), pattern(50, 100)},
        Case{keyOf(0, 200), pattern(0, 200)}, Case{keyOf(0, 400), std::nullopt},
        Case{keyOf(200, 100), std::nullopt}}) {
    SCOPED_TRACE(each.key.offset);
    const std::optional<SharedBytes> whole =
        DiskRangeCache::whole(each.key, cache().sharedFragments(each.key, std::nullopt));
    EXPECT_EQ(whole ? std::optional(Bytes((*whole)->begin(), (*whole)->end())) : std::nullopt,
              each.bytes);
    EXPECT_EQ(cache().read(each.key, std::nullopt), each.bytes);
  }
}

TEST_F(DiskRangeCacheTest, EveryStoreOrRemovalAfterAReadIsSeenByTheNextRead) {
  // Each folder is left alone long enough between the steps for its listing to be kept.
  const auto leftAlone = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
  insert(0, pattern(0, 4096));
  leftAlone();
  EXPECT_FALSE(cache().read(keyOf(0, 8192), std::nullopt));
  insert(4096, pattern(4096, 4096));
  EXPECT_EQ(cache().read(keyOf(0, 8192), std::nullopt), pattern(0, 8192));
  leftAlone();
  EXPECT_EQ(cache().read(keyOf(0, 8192), std::nullopt), pattern(0, 8192));
  fs::remove(rangeFile(0, pattern(0, 4096)));
  EXPECT_EQ(cache().fragments(keyOf(0, 8192), std::nullopt),
            (std::vector<DiskRangeCache::Fragment>{{4096, pattern(4096, 4096)}}));
}

TEST_F(DiskRangeCacheTest, InsertStoresOnlyWellFormedRanges) {
  struct Case {
    const char* name;
    Bytes data;
    RangeKey key;
  };
  const Case cases[] = {
      {"fewer bytes than the key", pattern(0, 100), keyOf(0, 101)},
      {"more bytes than the key", pattern(0, 101), keyOf(0, 100)},
      {"empty", Bytes(), keyOf(0, 0)},
      {"longer than 8 MiB", pattern(0, 8 * kMiB + 1), keyOf(0, 8 * kMiB + 1)},
      {"negative offset", pattern(0, 100), keyOf(-100, 100)},
      {"end past int64", pattern(0, 100),
       keyOf(std::numeric_limits<std::int64_t>::max() - 10, 100)},
  };
  for (const Case& c : cases) {
    cache().insert(c.data, c.key, std::nullopt);
    EXPECT_TRUE(storedFiles().empty()) << c.name;
  }
  EXPECT_FALSE(fs::exists(root_ / kDrive));
}

TEST_F(DiskRangeCacheTest, StoringTheSameBytesAgainTouchesNothing) {
  const Bytes bytes = pattern(0, 4096);
  insert(0, bytes);
  const fs::path file = rangeFile(0, bytes);
  FileSystem::real().setModified(file, 1'000'000'000);
  const FileFacts before = FileFacts::of(file);
  insert(0, bytes);
  const FileFacts after = FileFacts::of(file);
  EXPECT_EQ(after.inode, before.inode);
  EXPECT_EQ(after.modified, before.modified);
}

// A store, a read that renews a use mark, a sharing with a new version and a store that prunes
// run with the n-th file call of each kind failing, for n = 1, 2, ... until none does. After each
// run a cache on the real file system serves each range whole or not at all, and the drive
// folder holds nothing but range files below its content folder.
TEST_F(DiskRangeCacheTest, EveryFailingFileCallLeavesRangesWholeOrAbsent) {
  using Call = testing::FaultInjectingFileSystem::Call;
  const Bytes first = pattern(0, 4096);
  const Bytes second = pattern(4096, 4096);
  const std::vector<std::pair<RangeKey, const Bytes*>> stored = {
      {keyOf(0, 4096), &first}, {keyOf(0, 4096, "v2"), &first}, {keyOf(4096, 4096), &second}};
  // New range files are written in place; the next test has the renames and mode changes of a
  // store that replaces a damaged file.
  for (const Call call : {Call::open, Call::read, Call::write, Call::unlink, Call::mkdir,
                          Call::stat, Call::list, Call::lock, Call::link, Call::setTimes}) {
    testing::FaultInjectingFileSystem files;
    int injected = 0;
    bool fired = true;
    for (int nth = 1; fired; ++nth) {
      ASSERT_LT(nth, 100) << "the fault keeps firing";
      fs::remove_all(root_ / kDrive);
      files.arm(call, nth, EIO);
      {
        // Two ranges fit: the third store prunes the oldest.
        DiskRangeCache faulty(ContentCacheLocation::mountsRoot(root_.path()), kEndpoint, kToken,
                              2 * 4096, clock_, VolumeFacts::system(), files);
        faulty.insert(first, keyOf(0, 4096), std::nullopt);
        clock_.advance(60);
        faulty.read(keyOf(0, 4096), std::nullopt);
        faulty.unchangedContent(kDrive, "v1", "v2");
        clock_.advance(60);
        faulty.insert(second, keyOf(4096, 4096), std::nullopt);
      }
      fired = files.fired();
      files.disarm();
      if (fired) ++injected;

      const auto real = makeCache(DiskRangeCache::kDefaultLimit);
      for (const auto& [key, bytes] : stored) {
        const std::optional<Bytes> read = real->read(key, std::nullopt);
        EXPECT_TRUE(!read || *read == *bytes) << static_cast<int>(call) << " " << nth;
      }
      const std::vector<fs::path> ranges = storedFiles();
      const std::set<fs::path> named(ranges.begin(), ranges.end());
      if (!fs::exists(driveFolder().contentFolder())) continue;
      for (const auto& entry : fs::recursive_directory_iterator(driveFolder().contentFolder())) {
        EXPECT_TRUE(entry.is_directory() || named.contains(entry.path()))
            << entry.path() << " after " << static_cast<int>(call) << " " << nth;
      }
    }
    EXPECT_GT(injected, 0) << static_cast<int>(call);
  }
}

// A range file found damaged is stored again by rename over it, with the n-th file call of each
// kind failing, for n = 1, 2, ... until none does: the range is then whole or absent, and nothing
// but range files is left, a failing new file's part included.
TEST_F(DiskRangeCacheTest, EveryFailingFileCallOfAStoreLeavesTheRangeWholeOrAbsent) {
  using Call = testing::FaultInjectingFileSystem::Call;
  const Bytes bytes = pattern(0, 4096);
  for (const bool damaged : {true, false}) {
    for (const Call call : {Call::open, Call::write, Call::rename, Call::chmod, Call::stat}) {
      SCOPED_TRACE(static_cast<int>(call));
      testing::FaultInjectingFileSystem files;
      int injected = 0;
      bool fired = true;
      for (int nth = 1; fired; ++nth) {
        ASSERT_LT(nth, 100) << "the fault keeps firing";
        fs::remove_all(root_ / kDrive);
        if (damaged) {
          insert(0, bytes);
          testing::writeFile(rangeFile(0, bytes), std::string(4096, 'x'));
        }
        files.arm(call, nth, EIO);
        DiskRangeCache(ContentCacheLocation::mountsRoot(root_.path()), kEndpoint, kToken,
                       DiskRangeCache::kDefaultLimit, clock_, VolumeFacts::system(), files)
            .insert(bytes, keyOf(0, 4096), std::nullopt);
        fired = files.fired();
        files.disarm();
        if (fired) ++injected;
        const std::optional<Bytes> read =
            makeCache(DiskRangeCache::kDefaultLimit)->read(keyOf(0, 4096), std::nullopt);
        EXPECT_TRUE(!read || *read == bytes) << nth;
        // A new file that failed is gone, not left torn.
        if (!damaged && fs::exists(rangeFile(0, bytes))) {
          EXPECT_EQ(testing::readFile(rangeFile(0, bytes)), std::string(bytes.begin(), bytes.end()))
              << nth;
        }
        if (!fs::exists(driveFolder().contentFolder())) continue;
        for (const auto& entry : fs::recursive_directory_iterator(driveFolder().contentFolder())) {
          EXPECT_TRUE(entry.is_directory() || entry.path() == rangeFile(0, bytes))
              << entry.path() << " after " << nth;
        }
      }
      // A new file is neither renamed nor given its mode.
      if (damaged || (call != Call::rename && call != Call::chmod)) {
        EXPECT_GT(injected, 0);
      }
    }
  }
}

TEST_F(DiskRangeCacheTest, UseMarksAreRenewedAtMostEveryThirtySeconds) {
  const Bytes bytes = pattern(0, 4096);
  insert(0, bytes);
  const fs::path file = rangeFile(0, bytes);
  auto readAndDate = [&] {
    EXPECT_TRUE(cache().read(keyOf(0, 4096), std::nullopt));
    return FileFacts::of(file).modified;
  };
  FileSystem::real().setModified(file, clock_.wallSeconds() - 100);
  const double marked = clock_.wallSeconds();
  EXPECT_DOUBLE_EQ(readAndDate(), marked);
  clock_.advance(29);
  EXPECT_DOUBLE_EQ(readAndDate(), marked);
  clock_.advance(1);
  EXPECT_NEAR(readAndDate(), marked + 30, 1e-6);
  // A date in the future is corrected at once.
  FileSystem::real().setModified(file, clock_.wallSeconds() + 5);
  EXPECT_NEAR(readAndDate(), clock_.wallSeconds(), 1e-6);
}

TEST_F(DiskRangeCacheTest, PassingTheByteLimitDeletesOldestFirst) {
  // 63 files of 2 MiB (126 MiB, sparse: only their lengths count) used one second apart.
  fs::create_directories(versionFolder("old"));
  std::vector<fs::path> fixtures;
  for (int index = 0; index < 63; ++index) {
    const fs::path file = versionFolder("old") /
                          RangeFileName{index * 2 * kMiB, 2 * kMiB, std::string(64, 'e')}.text();
    testing::writeFile(file, "");
    fs::resize_file(file, 2 * kMiB);
    FileSystem::real().setModified(file, 1'700'000'000 + index);
    fixtures.push_back(file);
  }
  const Bytes bytes = pattern(0, 8 * kMiB);
  insert(0, bytes);
  // 134 MiB, over the limit of 128 MiB: cut to 5 % below it (121.6 MiB), so the seven oldest go
  // and 120 MiB remain with the new file among them.
  for (int index = 0; index < 63; ++index) {
    EXPECT_EQ(fs::exists(fixtures[index]), index >= 7) << index;
  }
  EXPECT_EQ(cache().read(keyOf(0, 8 * kMiB), std::nullopt), bytes);
}

// 2,048 range files of one byte, used one second apart, put in place beside the cache.
void fillToTheFileLimit(const fs::path& folder) {
  fs::create_directories(folder);
  for (int index = 0; index < 2048; ++index) {
    const fs::path file = folder / RangeFileName{index, 1, std::string(64, 'e')}.text();
    testing::writeFile(file, "x");
    FileSystem::real().setModified(file, 1'700'000'000 + index);
  }
}

TEST_F(DiskRangeCacheTest, The2049thRangeFileCutsTheFolderToItsFileTarget) {
  fillToTheFileLimit(versionFolder("old"));
  insert(0, pattern(0, 10));
  // Over 2,048 files: cut to 5 % below (1,946), oldest first, the new file kept.
  const std::vector<fs::path> left = storedFiles();
  EXPECT_EQ(left.size(), PerDriveRangeLayout::kFileTarget);
  const std::set<fs::path> names(left.begin(), left.end());
  const std::int64_t cut = 2049 - static_cast<std::int64_t>(PerDriveRangeLayout::kFileTarget);
  for (const std::int64_t index : {std::int64_t{0}, cut - 1, cut}) {
    EXPECT_EQ(
        names.count(versionFolder("old") / RangeFileName{index, 1, std::string(64, 'e')}.text()),
        index == cut ? 1u : 0u)
        << index;
  }
  EXPECT_TRUE(names.count(rangeFile(0, pattern(0, 10))));
}

// The account beside the drive folder's lock holds the folder's numbers; a store within the
// limits reads and writes it and examines no other file than its own, however full the folder.
TEST_F(DiskRangeCacheTest, AStoreWithinTheLimitsWalksNoFolder) {
  using Call = testing::FaultInjectingFileSystem::Call;
  const auto callsOfOneStore = [&](int stored) {
    fs::remove_all(root_ / kDrive);
    testing::FaultInjectingFileSystem files;
    DiskRangeCache counted(ContentCacheLocation::mountsRoot(root_.path()), kEndpoint, kToken,
                           DiskRangeCache::kDefaultLimit, clock_, VolumeFacts::system(), files);
    for (int index = 0; index < stored; ++index) {
      counted.insert(pattern(index * 16, 16), keyOf(index * 16, 16, "v" + std::to_string(index)),
                     std::nullopt);
    }
    const std::int64_t lists = files.calls(Call::list);
    const std::int64_t stats = files.calls(Call::stat);
    counted.insert(pattern(0, 4096), keyOf(0, 4096, "new"), std::nullopt);
    return std::pair(files.calls(Call::list) - lists, files.calls(Call::stat) - stats);
  };
  const auto few = callsOfOneStore(1);
  EXPECT_EQ(few.first, 0);
  EXPECT_EQ(callsOfOneStore(300), few);
  const auto account = PerDriveRangeLayout::Account::fromJson(
      json::parse(testing::readFile(root_ / kDrive / PerDriveRangeLayout::kAccountFileName)));
  EXPECT_EQ(account, (PerDriveRangeLayout::Account{300 * 16 + 4096, 301, false}));
}

// An account that may not match its folder (left dirty by a change cut short, damaged or
// missing) is recounted before the store trusts it.
TEST_F(DiskRangeCacheTest, AnAccountLeftDirtyIsRecountedFirst) {
  fillToTheFileLimit(versionFolder("old"));
  for (const std::string& account :
       {std::string(R"({"bytes":0,"ranges":0,"dirty":true})"), std::string("{"),
        std::string(R"({"bytes":-1,"ranges":0,"dirty":false})")}) {
    testing::writeFile(driveFolder().driveDirectory() / PerDriveRangeLayout::kAccountFileName,
                       account);
    insert(0, pattern(0, 10));
    EXPECT_LE(storedFiles().size(), PerDriveRangeLayout::kFileTarget) << account;
    fs::remove(rangeFile(0, pattern(0, 10)));
    fillToTheFileLimit(versionFolder("old"));
  }
}

// Every store prunes by walking the drive folder: a version whose last file went leaves no
// folder behind, so that walk stays as long as what is stored, not as long as every version
// ever stored.
TEST_F(DiskRangeCacheTest, APruneThatEmptiesAVersionFolderRemovesIt) {
  cache_ = makeCache(20);
  // Dated one second apart, so the prune's order does not rest on the file system's clock.
  insert(0, pattern(0, 10), "first");
  FileSystem::real().setModified(rangeFile(0, pattern(0, 10), "first"), 1'700'000'000);
  insert(0, pattern(1, 10), "second");
  FileSystem::real().setModified(rangeFile(0, pattern(1, 10), "second"), 1'700'000'001);
  insert(0, pattern(2, 10), "third");
  EXPECT_FALSE(fs::exists(versionFolder("first")));
  EXPECT_TRUE(fs::exists(rangeFile(0, pattern(1, 10), "second")));
  EXPECT_TRUE(fs::exists(rangeFile(0, pattern(2, 10), "third")));
  // The realm's folder stays while it holds versions, and the drive folder with its lock.
  EXPECT_TRUE(fs::exists(versionFolder("third").parent_path()));
  EXPECT_TRUE(fs::exists(driveFolder().contentFolder()));
}

TEST_F(DiskRangeCacheTest, ARangeLargerThanTheLimitIsNotStored) {
  auto small = makeCache(1000);
  small->insert(pattern(0, 1001), keyOf(0, 1001), std::nullopt);
  EXPECT_TRUE(storedFiles().empty());
  small->insert(pattern(0, 1000), keyOf(0, 1000), std::nullopt);
  EXPECT_EQ(storedFiles().size(), 1u);
}

// The cache gives way first on a disk running out of room: a store that would leave the volume
// less than its floor free stores nothing, so the last bytes stay for the journal's changes.
TEST_F(DiskRangeCacheTest, AStoreLeavesTheVolumeItsFloorOfFreeBytes) {
  testing::PosedVolumes volumes;
  DiskRangeCache posed(ContentCacheLocation::mountsRoot(root_.path()), kEndpoint, kToken,
                       DiskRangeCache::kDefaultLimit, clock_, volumes);
  const struct {
    std::optional<std::int64_t> free;
    bool stored;
  } cases[] = {
      {PerDriveRangeLayout::kFreeFloor + 999, false},
      {PerDriveRangeLayout::kFreeFloor + 1000, true},
      {std::nullopt, true},  // a volume that does not tell
  };
  std::int64_t offset = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.free.value_or(-1));
    volumes.free = c.free;
    const Bytes bytes = pattern(static_cast<std::uint8_t>(offset), 1000);
    posed.insert(bytes, keyOf(offset, 1000), std::nullopt);
    EXPECT_EQ(fs::exists(rangeFile(offset, bytes)), c.stored);
    offset += 1000;
  }
}

TEST_F(DiskRangeCacheTest, AVersionFolderOverItsEntryCapYieldsNothing) {
  for (const std::size_t entries : {std::size_t{2048}, std::size_t{2049}}) {
    const std::string version = "v" + std::to_string(entries);
    const Bytes bytes = pattern(0, 64);
    insert(0, bytes, version);
    // Any entry counts, range file or not.
    for (std::size_t index = 1; index < entries; ++index) {
      testing::writeFile(versionFolder(version) / ("filler-" + std::to_string(index)), "");
    }
    ASSERT_EQ(FolderListing::entries(versionFolder(version)).size(), entries);
    const bool served = cache().read(keyOf(0, 64, version), std::nullopt).has_value();
    EXPECT_EQ(served, entries == 2048) << entries;
  }
}

TEST_F(DiskRangeCacheTest, UnchangedContentSharesEveryRangeWithoutCopying) {
  for (std::int64_t offset : {0, 4096, 100'000}) insert(offset, pattern(offset, 4096));
  cache().unchangedContent(kDrive, "v1", "v2");
  std::set<std::string> names;
  for (const fs::path& source : FolderListing::entries(versionFolder("v1"))) {
    const fs::path target = versionFolder("v2") / source.filename();
    const FileFacts original = FileFacts::of(source);
    const FileFacts linked = FileFacts::of(target);
    EXPECT_EQ(linked.inode, original.inode) << target;
    EXPECT_EQ(linked.linkCount, 2u) << target;
    names.insert(source.filename().string());
  }
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(FolderListing::entries(versionFolder("v2")).size(), 3u);
  EXPECT_EQ(cache().read(keyOf(0, 8192, "v2"), std::nullopt), pattern(0, 8192));
  // Again: every name is there already, nothing changes.
  cache().unchangedContent(kDrive, "v1", "v2");
  EXPECT_EQ(FolderListing::entries(versionFolder("v2")).size(), 3u);
}

TEST_F(DiskRangeCacheTest, EveryWriterIntoAVersionFolderIsSeenByTheReadsThatListedItBefore) {
  // Changes within one tick of a folder's clock leave its stamp as it was: here every folder
  // keeps one stamp, long settled, whatever is made in it, so a read answers from the listing
  // it kept unless each writer told it what it put there.
  class SameTick final : public ForwardingFileSystem {
   public:
    SameTick() : ForwardingFileSystem(FileSystem::real()) {}
    std::optional<FileFacts> stat(const fs::path& path, bool followLink) override {
      std::optional<FileFacts> facts = ForwardingFileSystem::stat(path, followLink);
      if (facts && facts->kind == FileKind::directory) {
        facts->modifiedAt = facts->changedAt = timespec{1'000'000'000, 0};
        facts->modified = 1'000'000'000;
        facts->size = 4096;
      }
      return facts;
    }
    void listNames(const fs::path& folder,
                   const std::function<void(std::string_view name)>& visit) override {
      ++listings[folder];
      ForwardingFileSystem::listNames(folder, visit);
    }
    std::map<fs::path, int> listings;
  };
  SameTick files;
  testing::PosedVolumes volumes;
  DiskRangeCache cache(ContentCacheLocation::mountsRoot(root_.path()), kEndpoint, kToken,
                       DiskRangeCache::kDefaultLimit, clock_, volumes, files);
  const auto store = [&](std::int64_t offset, const std::string& version) {
    cache.insert(pattern(offset, 4096), keyOf(offset, 4096, version), std::nullopt);
  };
  const auto read = [&](std::int64_t offset, std::int64_t length) {
    return cache.read(keyOf(offset, length, "v2"), std::nullopt);
  };
  store(0, "v1");
  store(8192, "v2");
  // The read lists the new version's folder before the old version's ranges are linked into it.
  EXPECT_FALSE(read(0, 4096));
  // A rename: the links.
  cache.unchangedContent(kDrive, "v1", "v2");
  EXPECT_EQ(read(0, 4096), pattern(0, 4096));
  // A store.
  store(4096, "v2");
  EXPECT_EQ(read(0, 12'288), pattern(0, 12'288));
  EXPECT_EQ(files.listings[versionFolder("v2")], 1) << "the reads answered from the kept listing";
}

TEST_F(DiskRangeCacheTest, UnchangedContentWithoutASourceOrToItselfDoesNothing) {
  insert(0, pattern(0, 4096));
  cache().unchangedContent(kDrive, "v1", "v1");
  cache().unchangedContent(kDrive, "missing", "v3");
  EXPECT_FALSE(fs::exists(versionFolder("v3")));
  EXPECT_EQ(FolderListing::entries(versionFolder("v1")).size(), 1u);
}

TEST_F(DiskRangeCacheTest, RealmsAndLocationsKeepCachesApart) {
  insert(0, pattern(0, 4096));
  DiskRangeCache otherToken(ContentCacheLocation::mountsRoot(root_.path()), kEndpoint, "token-2",
                            DiskRangeCache::kDefaultLimit, clock_);
  EXPECT_FALSE(otherToken.read(keyOf(0, 4096), std::nullopt));
  EXPECT_EQ(cache().realm(), Sha256::hexJoined(kEndpoint, kToken));

  // A drive folder given directly holds the same layout, whatever the drive text.
  DiskRangeCache direct(ContentCacheLocation::driveDirectory(root_ / kDrive), kEndpoint, kToken,
                        DiskRangeCache::kDefaultLimit, clock_);
  EXPECT_EQ(direct.read(keyOf(0, 4096), std::nullopt), pattern(0, 4096));
}

}  // namespace
}  // namespace kessa
