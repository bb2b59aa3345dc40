// Range reads through the caches of a client, against the service double over real HTTP.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include "KessaCore/caches/CacheDirectory.h"
#include "KessaCore/caches/ManagedCacheStore.h"
#include "KessaCore/client/content/RangeReader.h"
#include "platform/SharedBytes.h"
#include "tests/KessaCore/client/content/ContentTestKit.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"
#include "tests/support/OfflineStoreWriter.h"

namespace kessa {
namespace {

using testing::endingOf;
using testing::eventually;
using testing::Fault;
using testing::FaultGate;
using testing::FaultPlan;
using testing::kMiB;
using testing::pattern;

// The tests place ranges in the memory cache or the disk cache under keyOf(file, offset, length),
// or let a read put them there, then read through a client. The bytes returned show that the
// pieces were joined properly, and the logged content requests show what the caches could not
// supply. The memory cache belongs to one client, while the disk cache outlives it.
class RangeReaderTest : public testing::ContentTest {
 protected:
  // The "length" of each content read so far.
  std::vector<std::string> askedLengths() {
    // Lengths stay in the order of the log and repeated ones are kept, so the list also tells how
    // many requests were made.
    std::vector<std::string> lengths;
    for (const auto& query : contentReads()) lengths.push_back(query.at("length"));
    return lengths;
  }
};

// The same behaviour in both disk layouts.
class DiskLayoutReadTest : public RangeReaderTest,
                           public ::testing::WithParamInterface<testing::CacheLayout> {
 protected:
  // Chosen in the constructor, so that the layout is settled before a test body makes its first
  // client.
  DiskLayoutReadTest() { layout_ = GetParam(); }
};

// Runs every TEST_P of this class twice, once for each layout, with the layout in the name of the
// test.
INSTANTIATE_TEST_SUITE_P(Layouts, DiskLayoutReadTest,
                         ::testing::Values(testing::CacheLayout::perDrive,
                                           testing::CacheLayout::managed),
                         testing::layoutName);

TEST_P(DiskLayoutReadTest, ARangeOnDiskIsServedWithoutARequestAndMovesIntoMemory) {
  const FileEntry file = addFile("/a.bin", 3 * kMiB);
  auto client = cachingClient();
  // Goes to the disk only; the memory cache of this client has not seen the range.
  client->diskCache()->insert(pattern(kMiB, kMiB), keyOf(file, kMiB, kMiB), std::nullopt);

  EXPECT_EQ(client->readRanges(file, kMiB, kMiB, false), pattern(kMiB, kMiB));
  EXPECT_TRUE(contentReads().empty());
  // The read itself put the range into memory, under the same key it had on disk.
  EXPECT_EQ(client->rangeCache().value(keyOf(file, kMiB, kMiB)), pattern(kMiB, kMiB));
  // Bytes taken from a cache are counted apart from fetched ones: here the whole 1 MiB.
  EXPECT_EQ(client->network().snapshot().cachedBytes, kMiB);
}

TEST_P(DiskLayoutReadTest, FetchedBytesAreKeptInBothCaches) {
  const FileEntry file = addFile("/a.bin", 2 * kMiB);
  {
    // The inner scope ends the first client, and its memory with it, before the second one is
    // made.
    auto client = cachingClient();
    EXPECT_EQ(client->read(file, 100, kMiB), pattern(100, kMiB));
    EXPECT_EQ(client->read(file, 100, kMiB), pattern(100, kMiB));
    EXPECT_EQ(contentReads().size(), 1u) << "the second read came from memory";
  }
  // A new client has an empty memory; the disk still holds the range.
  auto client = cachingClient();
  EXPECT_EQ(client->read(file, 100, kMiB), pattern(100, kMiB));
  // The log was not cleared, so this is still the request of the first client.
  EXPECT_EQ(contentReads().size(), 1u);
}

// A file read in order from the service hands each range's store to the disk cache's thread;
// the next read of that version does not wait at the disk's locks behind those stores (held here
// by the test, as a store holds them), and the stores land once the locks are free.
TEST_P(DiskLayoutReadTest, AReadDoesNotQueueBehindStoresOfItsOwnVersion) {
  const FileEntry file = addFile("/a.bin", 3 * kMiB);
  const FileEntry other = addFile("/b.bin", kMiB);
  auto client = cachingClient();
  // The generation as the read will find it without the locks: the first look may make the
  // managed settings, the second is taken under the stamp they keep.
  client->refreshCacheGeneration(drive_);
  client->refreshCacheGeneration(drive_);
  // Atomic because the reader thread sets it while the thread holding the locks polls it.
  std::atomic<bool> answered = false;
  // Declared outside the locked body so that it can be joined after the locks are released. A join
  // inside would never return if the read were waiting for those locks.
  std::thread reader;
  // The two layouts guard their files with different locks: the managed one with that of its store
  // in the support folder, the other with one on the folder above the drive's cache directory.
  const auto whileLocked = [&](const std::function<void()>& body) {
    if (layout_ == testing::CacheLayout::managed) {
      ManagedCacheStore(harness_.support()).locked([&](const auto&) { body(); });
    } else {
      CacheDirectory(ContentCacheLocation::mountsRoot(mounts()).directory(drive_).parent_path())
          .locked(body);
    }
  };
  whileLocked([&] {
    // Returns without waiting for the store, which cannot finish while this body holds the locks.
    // The store is therefore sure to be pending during the read below.
    client->diskCache()->insertLater(SharedBytes::owning(pattern(0, kMiB)), keyOf(file, 0, kMiB),
                                     std::nullopt);
    // The question is about the version, not the range: the pending store covers the first MiB,
    // yet the key of the second MiB gets a yes.
    ASSERT_TRUE(client->diskCache()->storingVersion(keyOf(file, kMiB, kMiB)));
    EXPECT_FALSE(client->diskCache()->storingVersion(keyOf(other, 0, kMiB)));
    reader = std::thread([&] {
      EXPECT_EQ(client->readRanges(file, kMiB, kMiB, false), pattern(kMiB, kMiB));
      answered = true;
    });
    // Had the read looked at the disk, it would wait for the locks this body holds.
    EXPECT_TRUE(testing::eventually([&] { return answered.load(); }));
  });
  // The locks are free by now, so even a read that had queued behind them can finish.
  reader.join();
  // Both stores, the one queued by the test and the one the read queued for its fetched range,
  // must have ended before the disk is inspected.
  client->diskCache()->waitForStores();
  EXPECT_FALSE(client->diskCache()->storingVersion(keyOf(file, 0, kMiB)));
  EXPECT_EQ(client->diskCache()->read(keyOf(file, 0, kMiB), std::nullopt), pattern(0, kMiB));
  EXPECT_EQ(client->diskCache()->read(keyOf(file, kMiB, kMiB), std::nullopt), pattern(kMiB, kMiB));
}

TEST_F(RangeReaderTest, TheRequestNamesTheFileItsVersionAndTheRange) {
  // Space, "&", "+" and "=" all have a meaning in a query string, so the path arrives intact only
  // if it is encoded properly.
  const FileEntry file = addFile("/a b&c+d=e.bin", 4096);
  auto client = cachingClient();
  client->read(file, 10, 20);
  const auto reads = contentReads();
  ASSERT_EQ(reads.size(), 1u);
  // Comparing the whole map also rules out any further parameter.
  EXPECT_EQ(reads[0], (std::map<std::string, std::string>{{"drive", drive_},
                                                          {"inode", file.inode},
                                                          {"length", "20"},
                                                          {"offset", "10"},
                                                          {"path", "/a b&c+d=e.bin"},
                                                          {"version", *file.head}}));
}

TEST_P(DiskLayoutReadTest, OnlyTheGapsBetweenCachedRangesAreFetched) {
  const FileEntry file = addFile("/a.bin", 4 * kMiB);
  auto client = cachingClient();
  // The generation first: the memory cache drops a drive's ranges when it learns a new one.
  client->refreshCacheGeneration(drive_);
  // Memory holds the first MiB and the disk the third, so the second and fourth are the gaps. No
  // gap touches another, which makes two requests of 1 MiB.
  client->rangeCache().insert(pattern(0, kMiB), keyOf(file, 0, kMiB), std::nullopt);
  client->diskCache()->insert(pattern(2 * kMiB, kMiB), keyOf(file, 2 * kMiB, kMiB), std::nullopt);

  EXPECT_EQ(client->readRanges(file, 0, 4 * kMiB, false), pattern(0, 4 * kMiB));
  std::vector<std::pair<std::string, std::string>> fetched;
  for (const auto& query : contentReads())
    fetched.emplace_back(query.at("offset"), query.at("length"));
  // The gaps may be asked for in either order, so the pairs are sorted before they are compared.
  std::sort(fetched.begin(), fetched.end());
  EXPECT_EQ(fetched, (std::vector<std::pair<std::string, std::string>>{
                         {std::to_string(kMiB), std::to_string(kMiB)},
                         {std::to_string(3 * kMiB), std::to_string(kMiB)}}));
  EXPECT_EQ(client->network().snapshot().cachedBytes, 2 * kMiB);
}

TEST_F(RangeReaderTest, RangesAreCheckedAndClippedToTheFileBeforeAnyRequest) {
  const FileEntry file = addFile("/a.bin", 1000);
  struct Case {
    std::int64_t offset;
    std::int64_t length;
    std::string ending;
    std::size_t bytes;
    std::vector<std::string> asked;  // the "length" of each request
  };
  const std::string invalid = "400 Invalid file range (maximum 8 MiB per request).";
  // Clipping stops at the end of the file: 100 bytes from 990 become 10, and a start at or past
  // 1000 gives an empty result without a request. The 8 MiB limit applies to the length as asked,
  // before clipping, so one byte more is refused although the file has only 1000. INT64_MAX plus 1
  // does not fit in 64 bits and is refused as invalid.
  const Case cases[] = {
      {0, 1000, "ok", 1000, {"1000"}},
      {990, 100, "ok", 10, {"10"}},
      {1000, 10, "ok", 0, {}},
      {5000, 10, "ok", 0, {}},
      {10, 0, "ok", 0, {}},
      {0, 8 * kMiB, "ok", 1000, {"1000"}},
      {0, 8 * kMiB + 1, invalid, 0, {}},
      {-1, 10, invalid, 0, {}},
      {0, -1, invalid, 0, {}},
      {INT64_MAX, 1, invalid, 0, {}},
  };
  for (const Case& test : cases) {
    // A client without caches, so every read that needs bytes asks for them.
    auto client = harness_.client();
    service().clearLog();
    // Stays empty when the read throws, which matches the zero bytes expected of the refused
    // cases.
    Bytes bytes;
    EXPECT_EQ(endingOf([&] { bytes = client->readRanges(file, test.offset, test.length, true); }),
              test.ending)
        << test.offset << "+" << test.length;
    EXPECT_EQ(bytes, pattern(test.offset, static_cast<std::int64_t>(test.bytes)));
    EXPECT_EQ(askedLengths(), test.asked) << test.offset << "+" << test.length;
  }
}

TEST_F(RangeReaderTest, AFileWithoutVersionIsFetchedEveryTimeAndStoredNowhere) {
  FileEntry file = addFile("/a.bin", 4096);
  // Without a head there is no version to tie cached bytes to, so they could not be told from
  // those of later content.
  file.head.reset();
  auto client = cachingClient();
  EXPECT_EQ(client->readRanges(file, 0, 4096, true), pattern(0, 4096));
  EXPECT_EQ(client->readRanges(file, 0, 4096, true), pattern(0, 4096));
  const auto reads = contentReads();
  ASSERT_EQ(reads.size(), 2u);
  // The parameter is left out altogether, not sent empty.
  for (const auto& query : reads) EXPECT_FALSE(query.contains("version"));
  EXPECT_EQ(client->rangeCache().usage().entries, 0u);
  // Not even the folder for cached content is created.
  EXPECT_FALSE(std::filesystem::exists(mounts() / drive_ / CacheDirectory::kContentFolderName));
}

TEST_P(DiskLayoutReadTest, TwoReadersOfOneRangeShareOneRequest) {
  const FileEntry file = addFile("/a.bin", 2 * kMiB);
  auto client = cachingClient();
  auto gate = std::make_shared<FaultGate>();
  // Keeps the first content request waiting at the service until the gate opens.
  service().inject(FaultPlan::kContentRead, Fault::heldAt(gate));

  // std::launch::async gives each reader a thread at once. A deferred task would not start before
  // get(), and the wait below would not be met.
  auto first = std::async(std::launch::async, [&] { return client->read(file, 0, kMiB); });
  auto second = std::async(std::launch::async, [&] { return client->read(file, 0, kMiB); });
  // One request at the gate and two waiters on the key prove that the readers overlap. If the gate
  // opened sooner, the second reader might just find the finished range in memory.
  ASSERT_TRUE(eventually([&] {
    return gate->waiting() == 1 &&
           client->rangeCache().waitersForTesting(keyOf(file, 0, kMiB)) == 2;
  }));
  gate->open();
  EXPECT_EQ(first.get(), pattern(0, kMiB));
  EXPECT_EQ(second.get(), pattern(0, kMiB));
  EXPECT_EQ(contentReads().size(), 1u);
}

TEST_F(RangeReaderTest, AReplyOfTheWrongLengthOrACutConnectionStoresNothing) {
  // A body one byte short and one a byte long end alike: any length other than the asked one is
  // refused as incomplete.
  const std::pair<Fault, std::string> cases[] = {
      {Fault::bodyLength(-1), "503 The server returned an incomplete file range."},
      {Fault::bodyLength(1), "503 The server returned an incomplete file range."},
      {Fault::dropHalfway(), "transport"},
      {Fault::error(404, "The item does not exist."), "remote 404 The item does not exist."},
  };
  int files = 0;
  for (const auto& [fault, ending] : cases) {
    // A file of its own for each case, since the disk folder is shared.
    const FileEntry file = addFile("/" + std::to_string(++files), 4096);
    auto client = cachingClient();
    service().clearLog();
    service().inject(FaultPlan::kContentRead, fault);
    EXPECT_EQ(endingOf([&] { client->read(file, 0, 4096); }), ending);
    EXPECT_EQ(client->rangeCache().usage().entries, 0u) << ending;
    // Looks past the memory cache to the disk as well, still without asking the service.
    EXPECT_FALSE(client->cachedRead(file, 0, 4096)) << ending;
    // Asked again, the service answers.
    EXPECT_EQ(client->read(file, 0, 4096), pattern(0, 4096));
    // The failed request and the good one. The fault was spent on the first, so the repeated read
    // got its bytes.
    EXPECT_EQ(contentReads().size(), 2u) << ending;
  }
}

TEST_P(DiskLayoutReadTest, AfterACacheClearARangeIsFetchedAgain) {
  const FileEntry file = addFile("/a.bin", 4096);
  auto client = cachingClient();
  client->read(file, 0, 4096);
  // Taken after the read, while the range is still held in the caches.
  const std::optional<std::string> before = client->refreshCacheGeneration(drive_);

  clearCaches();
  // The clear happens outside this client. It learns of it by looking up the generation again, and
  // then drops the ranges it holds in memory.
  const std::optional<std::string> after = client->refreshCacheGeneration(drive_);
  // Both values must exist before they are dereferenced below.
  ASSERT_TRUE(before && after);
  EXPECT_NE(*before, *after);
  EXPECT_EQ(client->rangeCache().usage().entries, 0u);
  EXPECT_EQ(client->read(file, 0, 4096), pattern(0, 4096));
  EXPECT_EQ(contentReads().size(), 2u);
}

TEST_P(DiskLayoutReadTest, AFetchInFlightDuringAClearReachesItsReaderButNoCache) {
  const FileEntry file = addFile("/a.bin", 4096);
  auto client = cachingClient();
  // The generation is known before the read starts, so the fetch belongs to the one that the clear
  // is about to end.
  client->refreshCacheGeneration(drive_);
  auto gate = std::make_shared<FaultGate>();
  service().inject(FaultPlan::kContentRead, Fault::heldAt(gate));

  auto reading = std::async(std::launch::async, [&] { return client->read(file, 0, 4096); });
  // The clear must fall in the middle of the fetch, so the test waits until the request has
  // reached the service.
  ASSERT_TRUE(eventually([&] { return gate->waiting() == 1; }));
  clearCaches();
  // The client now knows the new generation while the reply still belongs to the old one.
  client->refreshCacheGeneration(drive_);
  gate->open();

  EXPECT_EQ(reading.get(), pattern(0, 4096));
  EXPECT_FALSE(client->cachedRead(file, 0, 4096));
  // A store still on its way could otherwise land after the check and go unnoticed.
  client->diskCache()->waitForStores();
  EXPECT_FALSE(client->diskCache()->read(keyOf(file, 0, 4096), std::nullopt));
}

TEST_F(RangeReaderTest, AnUnreadableGenerationKeepsBothCachesOutOfTheRead) {
  const FileEntry file = addFile("/a.bin", 4096);
  auto client = cachingClient();
  // Fills both caches, so the reads below would be hits if the generation could still be read.
  client->read(file, 0, 4096);
  testing::writeFile(mounts() / drive_ / CacheDirectory::kGenerationFileName, "not a generation");

  EXPECT_EQ(client->read(file, 0, 4096), pattern(0, 4096));
  EXPECT_EQ(client->read(file, 0, 4096), pattern(0, 4096));
  // One request before the damage and two after it: the second of those does not find what the
  // first had just fetched.
  EXPECT_EQ(contentReads().size(), 3u);
  EXPECT_FALSE(client->cachedRead(file, 0, 4096));
}

TEST_P(DiskLayoutReadTest, CachedReadNeverAsksTheService) {
  const FileEntry file = addFile("/a.bin", 3 * kMiB);
  FileEntry unversioned = file;
  unversioned.head.reset();
  auto client = cachingClient();
  // The only stored bytes are the ten at 1 MiB; the other calls below must come back without a
  // value.
  client->diskCache()->insert(pattern(kMiB, 10), keyOf(file, kMiB, 10), std::nullopt);

  EXPECT_FALSE(client->cachedRead(file, 0, 10)) << "a miss";
  EXPECT_FALSE(client->cachedRead(unversioned, kMiB, 10));
  EXPECT_FALSE(client->cachedRead(file, -1, 10));
  EXPECT_FALSE(client->cachedRead(file, 0, -1));
  EXPECT_FALSE(client->cachedRead(file, INT64_MAX, 1));
  // The result is optional: a length of zero gives a value that is empty, while a miss gives no
  // value.
  EXPECT_EQ(client->cachedRead(file, 5, 0), Bytes()) << "empty is not a miss";
  EXPECT_EQ(client->cachedRead(file, kMiB, 10), pattern(kMiB, 10));
  // A hit on disk moves into memory here too, as it does for a read that may use the service.
  EXPECT_EQ(client->rangeCache().value(keyOf(file, kMiB, 10)), pattern(kMiB, 10));
  EXPECT_TRUE(service().log().all().empty());
}

TEST_P(DiskLayoutReadTest, CachedReadJoinsStoredPiecesWithoutAGapAndMemoryKeepsThem) {
  const FileEntry file = addFile("/a.bin", 3 * kMiB);
  auto client = cachingClient();
  // Two stored pieces that touch at 100 and together cover the first 200 bytes.
  client->diskCache()->insert(pattern(0, 100), keyOf(file, 0, 100), std::nullopt);
  client->diskCache()->insert(pattern(100, 100), keyOf(file, 100, 100), std::nullopt);

  // Bytes 200 to 299 are stored nowhere. The caller gets nothing rather than the part that is
  // there.
  EXPECT_FALSE(client->cachedRead(file, 0, 300)) << "a gap";
  // Bytes 50 to 199 need the second half of one piece and all of the next. Memory keeps the pieces
  // whole, not just the asked cut.
  EXPECT_EQ(client->cachedRead(file, 50, 150), pattern(50, 150));
  EXPECT_EQ(client->cachedRead(file, 0, 100), pattern(0, 100));
  // What memory holds is served from there, also once the disk has lost it.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(diskRoot())) {
    // Takes away only the stored ranges and leaves the other files in place, so the generation
    // stays readable.
    if (entry.path().extension() == ".range") std::filesystem::remove(entry.path());
  }
  EXPECT_EQ(client->cachedRead(file, 50, 150), pattern(50, 150));
  EXPECT_EQ(client->readRanges(file, 0, 100, false), pattern(0, 100));
  EXPECT_EQ(client->cachedRead(file, 0, 200), pattern(0, 200));
  // Starts inside the stored bytes but runs on to 250, past their end at 200.
  EXPECT_FALSE(client->cachedRead(file, 150, 100));
  EXPECT_TRUE(service().log().all().empty());
}

// Offline copies are kept in the managed support folder.
class OfflineRangeReaderTest : public testing::ContentTest {
 protected:
  // Keeps a 5 MiB copy, which is verified in blocks of 4 MiB: one full block and one of 1 MiB. The
  // same file is on the service too, so a fallback to it would show up as a content request.
  OfflineRangeReaderTest()
      : file_(addFile("/kept.bin", 5 * kMiB)),
        kept_(testing::OfflineStoreWriter(*client_->offlineFilesStore(),
                                          client_->journalIdentity(drive_))
                  .keepFile(file_, textOf(pattern(0, 5 * kMiB)), 1)) {}

  // Flips one byte of the kept copy's second block.
  void damageCopy() {
    const auto content = kept_.revisionFolder / "content";
    std::string bytes = testing::readFile(content);
    // Flipping a bit changes the second byte of that block and leaves the size as it was, so only
    // a check of the content can notice it.
    bytes[4 * kMiB + 1] ^= 0x01;
    testing::writeFile(content, bytes);
  }

  // The order of these members matters: file_ and kept_ are initialized in the order of
  // declaration, and kept_ uses both client_ and file_.
  std::unique_ptr<KessaClient> client_ = harness_.managedClient();
  FileEntry file_;
  testing::OfflineStoreWriter::Written kept_;
};

TEST_F(OfflineRangeReaderTest, AKeptCopyServesTheAskedBytesAndMemoryGetsItsWholeBlocks) {
  // Ten bytes on either side of the boundary at 4 MiB, so both blocks have to be read and verified
  // for an answer of only 20 bytes.
  EXPECT_EQ(client_->readRanges(file_, 4 * kMiB - 10, 20, true), pattern(4 * kMiB - 10, 20));
  EXPECT_TRUE(contentReads().empty());
  EXPECT_EQ(client_->rangeCache().value(keyOf(file_, 0, 4 * kMiB)), pattern(0, 4 * kMiB));
  EXPECT_EQ(client_->rangeCache().value(keyOf(file_, 4 * kMiB, kMiB)), pattern(4 * kMiB, kMiB));
}

TEST_F(OfflineRangeReaderTest, WithoutOfflineDataTheKeptCopyIsNotConsulted) {
  // The last argument says whether offline data may be used. With false the bytes come from the
  // service although the copy is intact.
  EXPECT_EQ(client_->readRanges(file_, 0, 20, false), pattern(0, 20));
  EXPECT_EQ(contentReads().size(), 1u);
}

TEST_F(OfflineRangeReaderTest, ACopyThatFailsVerificationEndsTheReadWithoutARequest) {
  damageCopy();
  // The asked range lies in the damaged block. The read ends with an error and does not turn to
  // the service, which does have these bytes.
  EXPECT_EQ(endingOf([&] { client_->readRanges(file_, 4 * kMiB, 20, true); }),
            "422 The offline copy could not be verified. Download it again while online.");
  EXPECT_TRUE(contentReads().empty());
  // A cached read passes over the copy to the disk cache.
  EXPECT_FALSE(client_->cachedRead(file_, 4 * kMiB, 20));
  client_->diskCache()->insert(pattern(4 * kMiB, 20), keyOf(file_, 4 * kMiB, 20), std::nullopt);
  EXPECT_EQ(client_->cachedRead(file_, 4 * kMiB, 20), pattern(4 * kMiB, 20));
  // The block before the damage still verifies.
  EXPECT_EQ(client_->cachedRead(file_, 10, 20), pattern(10, 20));
  EXPECT_TRUE(contentReads().empty());
}

TEST_F(OfflineRangeReaderTest, ACopyCutShortIsRefusedAndNoneOfItsBytesReachMemory) {
  // The cut leaves ten bytes of the second block, exactly up to the end of the range asked below.
  // All 20 asked bytes are still there, yet the read is refused because their block is no longer
  // whole.
  std::filesystem::resize_file(kept_.revisionFolder / "content", 4 * kMiB + 10);
  EXPECT_EQ(endingOf([&] { client_->readRanges(file_, 4 * kMiB - 10, 20, true); }),
            "422 The offline copy could not be verified. Download it again while online.");
  // Neither the whole first block nor the ten bytes left of the second were passed on.
  for (const auto& [offset, length] :
       {std::pair<std::int64_t, std::int64_t>{0, 4 * kMiB}, {4 * kMiB, 10}, {4 * kMiB, kMiB}}) {
    EXPECT_FALSE(client_->rangeCache().value(keyOf(file_, offset, length))) << offset;
  }
  // The whole first block still serves a read inside it.
  EXPECT_EQ(client_->readRanges(file_, 10, 20, true), pattern(10, 20));
  EXPECT_TRUE(contentReads().empty());
}

}  // namespace
}  // namespace kessa
