#include <gtest/gtest.h>

#include <thread>

#include "KessaCore/offline/OfflineMetadataCache.h"
#include "tests/KessaCore/offline/OfflineTestKit.h"

namespace kessa {
namespace {

using testing::fileEntry;

std::shared_ptr<const OfflineRecord> recordNamed(const std::string& checksum) {
  return std::make_shared<const OfflineRecord>(
      OfflineRecord{.copy = {.entry = fileEntry("/a", "i", "h", 1), .checksum = checksum}});
}

std::string keyOf(int index) { return "/store/copy-" + std::to_string(index) + "/record.json"; }

TEST(OfflineMetadataCacheTest, AnswersOnlyTheStampItWasGiven) {
  OfflineMetadataCache cache;
  EXPECT_EQ(cache.get("k", "s1"), nullptr);
  cache.put("k", "s1", recordNamed("first"), 10);
  ASSERT_NE(cache.get("k", "s1"), nullptr);
  EXPECT_EQ(cache.get("k", "s1")->copy.checksum, "first");
  // Another stamp drops the entry: the old stamp is never answered again.
  EXPECT_EQ(cache.get("k", "s2"), nullptr);
  EXPECT_EQ(cache.get("k", "s1"), nullptr);

  cache.put("k", "s3", recordNamed("first"), 10);
  cache.put("k", "s4", recordNamed("second"), 10);
  // The second put replaced the first.
  ASSERT_NE(cache.get("k", "s4"), nullptr);
  EXPECT_EQ(cache.get("k", "s4")->copy.checksum, "second");
  EXPECT_EQ(cache.get("k", "s3"), nullptr);
}

TEST(OfflineMetadataCacheTest, TheSeventeenthKeyEvictsTheLeastRecentlyUsed) {
  OfflineMetadataCache cache;
  for (int i = 0; i < 16; ++i) cache.put(keyOf(i), "s", recordNamed("r"), 1);
  // A hit counts as use, so key 0 is no longer the oldest.
  ASSERT_NE(cache.get(keyOf(0), "s"), nullptr);
  cache.put(keyOf(16), "s", recordNamed("r"), 1);
  EXPECT_EQ(cache.get(keyOf(1), "s"), nullptr);
  for (int i : {0, 2, 15, 16}) EXPECT_NE(cache.get(keyOf(i), "s"), nullptr) << i;
}

TEST(OfflineMetadataCacheTest, KeepsTheTotalCostWithinEightMebibytes) {
  OfflineMetadataCache cache;
  cache.put("a", "s", recordNamed("a"), 3 * testing::kMiB);
  cache.put("b", "s", recordNamed("b"), 3 * testing::kMiB);
  cache.put("c", "s", recordNamed("c"), 3 * testing::kMiB);  // 9 MiB: "a" must go
  EXPECT_EQ(cache.get("a", "s"), nullptr);
  EXPECT_NE(cache.get("b", "s"), nullptr);

  // Exactly the bound is stored, and pushes every other entry out.
  cache.put("full", "s", recordNamed("full"), OfflineMetadataCache::kMaximumCost);
  EXPECT_NE(cache.get("full", "s"), nullptr);
  EXPECT_EQ(cache.get("b", "s"), nullptr);
  EXPECT_EQ(cache.get("c", "s"), nullptr);

  // One byte more is never stored, and an older entry of the same key stays.
  cache.put("full", "s2", recordNamed("over"), OfflineMetadataCache::kMaximumCost + 1);
  ASSERT_NE(cache.get("full", "s"), nullptr);
  EXPECT_EQ(cache.get("full", "s")->copy.checksum, "full");
}

TEST(OfflineMetadataCacheTest, ServesManyThreadsAtOnce) {
  OfflineMetadataCache cache;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 500; ++i) {
        const std::string key = keyOf((i + t) % 24);
        if (!cache.get(key, "s")) cache.put(key, "s", recordNamed("r"), 1000);
      }
    });
  }
  threads.clear();
  int present = 0;
  for (int i = 0; i < 24; ++i) present += cache.get(keyOf(i), "s") ? 1 : 0;
  EXPECT_LE(present, 16);
}

}  // namespace
}  // namespace kessa
