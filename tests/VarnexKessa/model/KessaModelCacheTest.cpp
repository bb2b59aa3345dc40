// The cache settings over the real cache maintenance of the fixture's support folder: usage read
// and cleared (with and without a connection, the thumbnail memory cleared either way), the limit
// of 1 TiB kept and one byte more refused, a move into a folder the user picked that keeps every
// file of that folder which is not the cache's own, and operations dropped while one runs.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "tests/VarnexKessa/model/ModelFixture.h"
#include "tests/support/BytePattern.h"
#include "tests/support/Files.h"
#include "tests/support/PosedVolumes.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kTiB = std::int64_t{1} << 40;

class KessaModelCacheTest : public testing::ModelFixture {
 protected:
  void SetUp() override {
    model_ = makeModel();
    model_->catalog.mountAvailable.set(false);
  }
  void TearDown() override { model_.reset(); }

  // Stores a rendered preview in the managed cache. Through volume facts that pose plenty of free
  // space on the cache's own volume: the pools store nothing on a disk with less than 10 GiB
  // free, and this test must not depend on the machine's disk.
  void cacheSomething() {
    volumes_.volume = kessa::VolumeFacts::system().identity(support_);
    const kessa::PreviewCache previews(support_, volumes_);
    const std::string key = "preview-" + std::to_string(++files_);
    const kessa::PreviewCache::Lookup lookup = previews.lookup(key);
    previews.insert(kessa::testing::pattern(0, 4096), key, lookup.generation);
    await(model_->refreshCacheUsage());
    ASSERT_TRUE(model_->network.cacheUsage.get());
    ASSERT_GT(model_->network.cacheUsage.get()->previews, 0);
  }
  static void writeText(const fs::path& file, const std::string& text) {
    std::ofstream(file) << text;
  }

  kessa::testing::PosedVolumes volumes_;
  std::unique_ptr<KessaModel> model_;
  int files_ = 0;
};

TEST_F(KessaModelCacheTest, UsageIsReadAndClearedAndTheThumbnailsGoEvenWithoutAConnection) {
  await(model_->refreshCacheUsage());
  ASSERT_TRUE(model_->network.cacheSettings.get());
  EXPECT_EQ(model_->network.cacheSettings.get()->directory, support_ / "ReadCache");
  EXPECT_EQ(model_->network.cacheSettings.get()->limitBytes, std::nullopt);
  EXPECT_EQ(model_->network.cacheNotice.get(), std::nullopt);

  await(model_->clearContentCache());
  EXPECT_EQ(model_->network.cacheNotice.get(), KessaModel::kCacheCleared);
  EXPECT_EQ(thumbnails_.clears, 1);
  EXPECT_EQ(model_->network.cacheUsage.get(), kessa::ContentCacheUsage{});

  connect(*model_);
  cacheSomething();
  await(model_->clearContentCache());
  EXPECT_EQ(model_->network.cacheNotice.get(), KessaModel::kCacheCleared);
  EXPECT_EQ(model_->network.cacheUsage.get()->previews, 0);
  EXPECT_EQ(thumbnails_.clears, 2);
}

TEST_F(KessaModelCacheTest, ALimitOfOneTebibyteIsKeptAndOneByteMoreRefused) {
  await(model_->setCacheLimit(kTiB));
  EXPECT_EQ(model_->network.cacheNotice.get(), KessaModel::kCacheSaved);
  ASSERT_TRUE(model_->network.cacheSettings.get());
  EXPECT_EQ(model_->network.cacheSettings.get()->limitBytes, kTiB);
  EXPECT_EQ(model_->network.cacheSettings.get()->effectiveLimitBytes, kTiB);
  EXPECT_EQ(thumbnails_.clears, 1);

  const auto settings = model_->network.cacheSettings.get();
  const auto usage = model_->network.cacheUsage.get();
  await(model_->setCacheLimit(kTiB + 1));
  EXPECT_EQ(model_->network.cacheNotice.get().value_or("").rfind(KessaModel::kCacheUpdateFailed, 0),
            0u);
  EXPECT_NE(model_->network.cacheNotice.get().value_or("").find(std::strerror(EINVAL)),
            std::string::npos)
      << model_->network.cacheNotice.get().value_or("");
  // A refused change re-reads nothing and leaves the thumbnails.
  EXPECT_EQ(model_->network.cacheSettings.get(), settings);
  EXPECT_EQ(model_->network.cacheUsage.get(), usage);
  EXPECT_EQ(thumbnails_.clears, 1);
  EXPECT_FALSE(model_->network.cacheBusy.get());

  await(model_->setCacheLimit(std::nullopt));
  EXPECT_EQ(model_->network.cacheSettings.get()->limitBytes, std::nullopt);
}

TEST_F(KessaModelCacheTest, AMovedCacheTakesOnlyItsOwnFolderAndKeepsTheUsersFiles) {
  connect(*model_);
  cacheSomething();
  const fs::path picked = folder_.path() / "picked";
  fs::create_directories(picked / "Projects");
  writeText(picked / "notes.txt", "mine");
  writeText(picked / "Projects" / "plan.txt", "also mine");

  model_->chooseCacheLocation();
  ASSERT_EQ(panels_.folders.size(), 1u);
  EXPECT_EQ(panels_.folders[0],
            (FilePanels::FolderPanel{
                "Use folder",
                "Choose a local folder for downloaded cache. Existing cache will be cleared. Cloud "
                "files and pending uploads are kept.",
                false, std::nullopt}));
  panels_.answer(picked);
  ASSERT_TRUE(runUntil(
      [&] { return !model_->network.cacheBusy.get() && model_->network.cacheNotice.get(); }));
  EXPECT_EQ(model_->network.cacheNotice.get(), KessaModel::kCacheSaved);
  EXPECT_EQ(model_->network.cacheSettings.get()->directory, picked / "Varnex Kessa Cache");
  EXPECT_EQ(model_->network.cacheUsage.get()->previews, 0);  // the old folder's previews went
  cacheSomething();
  await(model_->clearContentCache());
  EXPECT_EQ(kessa::testing::readFile(picked / "notes.txt"), "mine");
  EXPECT_EQ(kessa::testing::readFile(picked / "Projects" / "plan.txt"), "also mine");

  // A "Varnex Kessa Cache" of the user's own, not marked as a cache: refused and untouched.
  const fs::path other = folder_.path() / "other";
  fs::create_directories(other / "Varnex Kessa Cache");
  writeText(other / "Varnex Kessa Cache" / "letter.txt", "keep me");
  model_->network.cacheNotice.set(std::nullopt);
  model_->chooseCacheLocation();
  panels_.answer(other);
  ASSERT_TRUE(runUntil(
      [&] { return !model_->network.cacheBusy.get() && model_->network.cacheNotice.get(); }));
  EXPECT_EQ(model_->network.cacheNotice.get(),
            std::string(KessaModel::kCacheUpdateFailed) +
                "Choose an empty folder for the Varnex Kessa cache.");
  EXPECT_EQ(kessa::testing::readFile(other / "Varnex Kessa Cache" / "letter.txt"), "keep me");
  EXPECT_EQ(model_->network.cacheSettings.get()->directory, picked / "Varnex Kessa Cache");

  // Inside the app's own data.
  model_->network.cacheNotice.set(std::nullopt);
  model_->chooseCacheLocation();
  panels_.answer(support_);
  ASSERT_TRUE(runUntil(
      [&] { return !model_->network.cacheBusy.get() && model_->network.cacheNotice.get(); }));
  EXPECT_EQ(model_->network.cacheNotice.get(),
            std::string(KessaModel::kCacheUpdateFailed) +
                "Choose a folder outside Varnex Kessa's application data.");
}

TEST_F(KessaModelCacheTest, AnOperationWhileOneRunsIsDropped) {
  await(model_->refreshCacheUsage());
  const auto settings = model_->network.cacheSettings.get();
  model_->network.cacheNotice.set("earlier");
  model_->network.cacheBusy.set(true);
  await(model_->refreshCacheUsage());
  await(model_->clearContentCache());
  await(model_->setCacheLimit(4096));
  // A folder confirmed in a panel opened earlier is dropped too.
  model_->chooseCacheLocation();
  const fs::path picked = folder_.path() / "picked";
  fs::create_directories(picked);
  panels_.answer(picked);
  executor_.runUntilIdle();
  EXPECT_EQ(model_->network.cacheNotice.get(), "earlier");
  EXPECT_EQ(model_->network.cacheSettings.get(), settings);
  EXPECT_EQ(thumbnails_.clears, 0);
  EXPECT_FALSE(fs::exists(picked / "Varnex Kessa Cache"));
  model_->network.cacheBusy.set(false);
  await(model_->refreshCacheUsage());
  EXPECT_EQ(model_->network.cacheSettings.get(), settings);
  EXPECT_EQ(model_->network.cacheNotice.get(), std::nullopt);
}

}  // namespace
}  // namespace varnex
