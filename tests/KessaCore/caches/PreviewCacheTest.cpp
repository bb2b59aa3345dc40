// Rendered previews through the managed cache on real folders, with posed volumes: the size
// bound, the generation handshake between lookup and insert, one file per key, the user's limit
// and the floor of free bytes.
#include <gtest/gtest.h>

#include "KessaCore/caches/ContentCacheMaintenance.h"
#include "KessaCore/caches/PreviewCache.h"
#include "platform/FileFacts.h"
#include "platform/FileSystem.h"
#include "platform/FolderListing.h"
#include "platform/Sha256.h"
#include "tests/support/BytePattern.h"
#include "tests/support/Files.h"
#include "tests/support/ManualClock.h"
#include "tests/support/PosedVolumes.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using testing::kGiB;
using testing::pattern;
using testing::TemporaryDirectory;
namespace fs = std::filesystem;

// Tests build a new cache object for nearly every call, all over one temporary support folder, so
// what one object stores another has to find. A lookup hands out a generation, and an insert
// writes only when it brings the current one back; the store helper makes both calls in that
// order. Maintenance objects on the same folder clear it, limit it and report its usage. The tests
// then check the files on disk as well as the answers, while free space and time come from the
// posed volumes and the manual clock.
constexpr std::int64_t kMaximum = 2'097'152;
const std::string kKey = "preview-v1:440:png:" + std::string(64, 'a') + ":17:v3:2048:1700000000.5";

class PreviewCacheTest : public ::testing::Test {
 protected:
  PreviewCache cache() const { return PreviewCache(support(), volumes_, clock_); }
  ContentCacheMaintenance maintenance() const {
    return ContentCacheMaintenance::managed(support(), volumes_);
  }
  // Nothing creates this subfolder beforehand, so its absence shows that a call left the disk
  // untouched.
  fs::path support() const { return root_ / "support"; }
  fs::path previews() const { return support() / "ReadCache" / "Previews"; }
  // Spells out the layout on disk apart from the cache: the digest of the namespace string appears
  // twice and the last folder is the digest of the key. A change of layout has to be made here
  // too, or filesOf finds no folder and reports no files, which the tests that expect none would
  // accept.
  fs::path keyFolder(const std::string& key = kKey) const {
    const std::string namespaceDigest = Sha256::hex(std::string_view("rendered-previews-v1"));
    return previews() / "Ranges" / namespaceDigest / "ContentCache" / namespaceDigest /
           Sha256::hex(key);
  }
  std::vector<fs::path> filesOf(const std::string& key = kKey) const {
    return fs::exists(keyFolder(key)) ? FolderListing::entries(keyFolder(key))
                                      : std::vector<fs::path>{};
  }
  // Looks up, then inserts with the generation of that lookup, as the thumbnail pipeline does.
  void store(const Bytes& data, const std::string& key = kKey) const {
    // The generation comes from one cache object and is used by another, so it has to hold beyond
    // the object that gave it.
    cache().insert(data, key, cache().lookup(key).generation);
  }

  TemporaryDirectory root_;
  testing::ManualClock clock_;
  testing::PosedVolumes volumes_;
};

TEST_F(PreviewCacheTest, APreviewOfUpToTwoMebibytesIsStoredAndFoundAgain) {
  const PreviewCache::Lookup miss = cache().lookup(kKey);
  EXPECT_FALSE(miss.data);
  const Bytes largest = pattern(0, kMaximum);
  cache().insert(largest, kKey, miss.generation);
  const PreviewCache::Lookup hit = cache().lookup(kKey);
  EXPECT_EQ(hit.data, largest);
  // Storing a preview leaves the generation as it was; a clear is what changes it.
  EXPECT_EQ(hit.generation, miss.generation);
  ASSERT_EQ(filesOf().size(), 1u);
  // The name holds the start, the length and the digest of the bytes, which lets a lookup check a
  // file against its own name.
  EXPECT_EQ(filesOf()[0].filename(), "0_2097152_" + Sha256::hex(largest) + ".range");
  EXPECT_EQ(testing::modeOf(filesOf()[0]), 0600u);
  EXPECT_EQ(testing::modeOf(previews()), 0700u);
}

TEST_F(PreviewCacheTest, AnEmptyOrOversizedPreviewTakesNoLockAndStoresNothing) {
  // The sizes 0 and 2097153 lie just outside the accepted range of 1 to 2097152.
  for (const std::int64_t size : {std::int64_t{0}, kMaximum + 1}) {
    cache().insert(pattern(0, size), kKey, "any generation");
    EXPECT_FALSE(fs::exists(support())) << size;
  }
}

TEST_F(PreviewCacheTest, AStaleGenerationOrACancelledInsertWritesNothing) {
  const std::string generation = cache().lookup(kKey).generation;
  cache().insert(pattern(0, 100), kKey, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  std::stop_source stop;
  stop.request_stop();
  // The generation is the current one here, so the stop request alone has to keep the preview out.
  cache().insert(pattern(0, 100), kKey, generation, stop.get_token());
  EXPECT_FALSE(cache().lookup(kKey).data);
  EXPECT_FALSE(fs::exists(previews()));
}

TEST_F(PreviewCacheTest, AfterAClearAPreviewRenderedBeforeIsNotWritten) {
  store(pattern(0, 100, 1), "other key");
  // Stands for a rendering that began before the clear and delivers its bytes after it.
  const std::string before = cache().lookup(kKey).generation;
  maintenance().clear();
  EXPECT_FALSE(cache().lookup("other key").data);
  cache().insert(pattern(0, 100), kKey, before);
  EXPECT_FALSE(cache().lookup(kKey).data);
  EXPECT_NE(cache().lookup(kKey).generation, before);
}

TEST_F(PreviewCacheTest, AKeyKeepsOneFileAndTheSameBytesAreNotWrittenAgain) {
  store(pattern(0, 100));
  // Other bytes give another file name, so the earlier file has to be removed and is not simply
  // overwritten.
  store(pattern(0, 300, 1));
  ASSERT_EQ(filesOf().size(), 1u);
  EXPECT_EQ(cache().lookup(kKey).data, pattern(0, 300, 1));
  const FileFacts before = FileFacts::of(filesOf()[0]);
  // The odd time would be lost if the account were rewritten, as the inode would change if the
  // preview were replaced by a new file.
  FileSystem::real().setModified(previews() / "usage.json", 1000);
  store(pattern(0, 300, 1));
  EXPECT_EQ(FileFacts::of(filesOf()[0]).inode, before.inode);
  EXPECT_EQ(FileFacts::of(previews() / "usage.json").modified, 1000);
  // The account holds the one file.
  const ContentCacheUsage usage = maintenance().usage();
  EXPECT_EQ(usage.previews, 1);
  // The account counts the space allocated on disk, not the 300 bytes of content.
  EXPECT_EQ(usage.previewBytes, before.allocatedBytes);
  EXPECT_EQ(usage.ranges, 0);
}

TEST_F(PreviewCacheTest, TheCacheSharesTheSupportFoldersMemoryBudget) {
  const PreviewCache first = cache();
  EXPECT_EQ(first.memoryBudget(), SharedMemoryBudget::shared(support()));
  EXPECT_EQ(cache().memoryBudget(), first.memoryBudget());
  // Making the cache touched no file.
  EXPECT_FALSE(fs::exists(support()));
}

TEST_F(PreviewCacheTest, LookupsWithoutPreviewsCreateNothing) {
  const PreviewCache::Lookup lookup = cache().lookup(kKey);
  EXPECT_FALSE(lookup.data);
  // Even with nothing stored there is a generation, so the first insert has one to bring back.
  EXPECT_FALSE(lookup.generation.empty());
  EXPECT_TRUE(fs::exists(support() / "ReadCache"));
  EXPECT_FALSE(fs::exists(previews()));
}

TEST_F(PreviewCacheTest, AUserLimitOfZeroKeepsNoPreview) {
  maintenance().setLimit(0);
  store(pattern(0, 100));
  EXPECT_FALSE(fs::exists(previews()));
  EXPECT_FALSE(cache().lookup(kKey).data);

  // With the folder already there, an insert prunes the pool instead of storing.
  maintenance().setLimit(std::nullopt);
  store(pattern(0, 100), "other key");
  // Setting the limit prunes at once: the file goes before the next insert, while the folder
  // stays.
  maintenance().setLimit(0);
  EXPECT_TRUE(fs::exists(previews()));
  EXPECT_TRUE(filesOf("other key").empty());
  store(pattern(0, 100));
  EXPECT_TRUE(filesOf().empty());
  EXPECT_FALSE(cache().lookup(kKey).data);
}

TEST_F(PreviewCacheTest, WithoutTheReserveFreeBeyondItAPreviewIsNotStoredAndThePoolShrinks) {
  store(pattern(0, 100), "other key");
  // Leaves 99 bytes beyond the reserve, one too few for a preview of 100 bytes; the preview
  // already stored is kept.
  volumes_.free = ManagedCachePool::kReserve + 99;
  store(pattern(0, 100));
  EXPECT_TRUE(filesOf().empty());
  EXPECT_EQ(filesOf("other key").size(), 1u);
  // At this level the insert also drops the older preview, leaving the pool empty.
  volumes_.free = 9 * kGiB;
  store(pattern(0, 100));
  EXPECT_TRUE(filesOf("other key").empty());
  EXPECT_EQ(maintenance().usage().previews, 0);
}

TEST_F(PreviewCacheTest, AServedPreviewIsMarkedUsedAtMostEveryThirtySeconds) {
  store(pattern(0, 100));
  const fs::path file = filesOf()[0];
  const double now = clock_.wallSeconds();
  // The modification time is the mark of use. An age of 29 seconds leaves it alone, and an age of
  // exactly 30 moves it to the present.
  FileSystem::real().setModified(file, now - 29);
  cache().lookup(kKey);
  EXPECT_EQ(FileFacts::of(file).modified, now - 29);
  FileSystem::real().setModified(file, now - 30);
  cache().lookup(kKey);
  EXPECT_EQ(FileFacts::of(file).modified, now);
}

TEST_F(PreviewCacheTest, OnlyAFileWhoseNameAndBytesAgreeIsServed) {
  const Bytes bytes = pattern(0, 100);
  const std::string digest = Sha256::hex(bytes);
  store(pattern(0, 50, 9));  // makes the folders
  fs::remove(filesOf()[0]);
  const std::string text = textOf(bytes);
  // In order: a start other than 0, a start with a leading zero, 101 bytes under a length of 100,
  // a digest of other bytes, a length above the maximum, and another extension.
  const std::pair<std::string, std::string> refused[] = {
      {"1_100_" + digest + ".range", text},
      {"00_100_" + digest + ".range", text},
      {"0_100_" + digest + ".range", text + "x"},
      {"0_100_" + std::string(64, 'f') + ".range", text},
      {"0_2097153_" + digest + ".range", text},
      {"0_100_" + digest + ".png", text},
  };
  for (const auto& [name, content] : refused) {
    testing::writeFile(keyFolder() / name, content);
    EXPECT_FALSE(cache().lookup(kKey).data) << name;
    fs::remove(keyFolder() / name);
  }
  // Extra underscores are tolerated: the fields still read as start 0, length 100 and the digest.
  testing::writeFile(keyFolder() / ("_0__100_" + digest + ".range"), text);
  EXPECT_EQ(cache().lookup(kKey).data, bytes);
}

}  // namespace
}  // namespace kessa
