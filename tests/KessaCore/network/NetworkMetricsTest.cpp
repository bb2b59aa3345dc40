// Network metrics: the counters, the byte counting of progress reports, the last 64 ranges, and
// the save cadence of the metrics file on a stepped clock. Saves are written by the metrics'
// worker, never by the caller's thread, so a save that falls due is awaited before it is read.
#include <gtest/gtest.h>

#include "KessaCore/network/NetworkMetrics.h"
#include "tests/support/Eventually.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/Files.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using testing::eventually;
using testing::ManualClock;
using testing::TemporaryDirectory;
namespace fs = std::filesystem;

class NetworkMetricsTest : public ::testing::Test {
 protected:
  fs::path file() const { return folder_ / "network.json"; }
  Json saved() const { return json::parse(testing::readFile(file())); }
  // The saved value of `key`; null while nothing is written.
  Json savedValue(const std::string& key) const {
    return fs::exists(file()) ? saved()[key] : Json(nullptr);
  }

  TemporaryDirectory folder_;
  ManualClock clock_{ManualClock::Sleeps::untilAdvanced};
};

TEST_F(NetworkMetricsTest, SavesAtMostOnceASecondIdleOrBusy) {
  NetworkMetrics metrics(file(), clock_);
  const Uuid a = metrics.begin("read");
  const Uuid b = metrics.begin("read");
  const Uuid c = metrics.begin("list");
  EXPECT_FALSE(fs::exists(file()));

  // Nothing was saved before, so the first finish writes at once.
  metrics.finish(a, 0, 10, 0.1, false);
  EXPECT_TRUE(eventually([&] { return savedValue("active") == 2; }));
  clock_.advance(0.3);
  metrics.finish(b, 0, 10, 0.1, false);
  EXPECT_TRUE(metrics.savePendingForTesting());
  ASSERT_TRUE(eventually([&] { return clock_.sleepers() == 1; }));
  EXPECT_EQ(saved()["active"], 2);
  // The last request in flight joins the delayed save, a second after the last write.
  clock_.advance(0.2);
  metrics.finish(c, 0, 10, 0.1, false);
  ASSERT_TRUE(metrics.savePendingForTesting());
  EXPECT_EQ(saved()["active"], 2);
  // (A little past the second: the clock's sums of tenths need not land on it exactly.)
  clock_.advance(0.6);
  EXPECT_TRUE(eventually([&] { return savedValue("active") == 0; }));
  EXPECT_EQ(saved()["requests"], 3);
  EXPECT_EQ(saved()["peakActive"], 3);
  EXPECT_FALSE(metrics.savePendingForTesting());

  // While busy, a change within the second waits for the delayed save, due one second after the
  // last write.
  const Uuid d = metrics.begin("read");
  const Uuid e = metrics.begin("read");
  clock_.advance(0.1);
  metrics.finish(d, 0, 10, 0.1, false);
  ASSERT_TRUE(metrics.savePendingForTesting());
  ASSERT_TRUE(eventually([&] { return clock_.sleepers() == 1; }));
  EXPECT_EQ(saved()["requests"], 3);
  clock_.advance(0.5);
  EXPECT_EQ(saved()["requests"], 3);
  clock_.advance(0.5);
  EXPECT_TRUE(eventually([&] { return saved()["requests"] == 5; }));
  EXPECT_EQ(saved()["active"], 1);
  EXPECT_FALSE(metrics.savePendingForTesting());
  // A second after that save, the next change is written at once.
  clock_.advance(1);
  metrics.finish(e, 0, 10, 0.1, false);
  EXPECT_FALSE(metrics.savePendingForTesting());
  EXPECT_TRUE(eventually([&] { return savedValue("active") == 0; }));
}

// Uploads one after another, as the journal's replay sends them, each alone in flight: one save
// a second, not one an upload, and the last counts are written all the same.
TEST_F(NetworkMetricsTest, RequestsOneAfterAnotherAreSavedOnceASecond) {
  testing::FaultInjectingFileSystem files;
  NetworkMetrics metrics(file(), clock_, files);
  constexpr int kUploads = 40;
  for (int upload = 1; upload <= kUploads; ++upload) {
    metrics.finish(metrics.begin("write"), 100, 10, 0.01, false);
    clock_.advance(0.02);
  }
  ASSERT_TRUE(eventually([&] { return savedValue("requests") == 1; }));
  ASSERT_TRUE(metrics.savePendingForTesting());
  ASSERT_TRUE(eventually([&] { return clock_.sleepers() == 1; }));
  clock_.advance(NetworkMetrics::kSaveInterval);
  EXPECT_TRUE(eventually([&] { return savedValue("requests") == kUploads; }));
  EXPECT_EQ(saved()["active"], 0);
  EXPECT_EQ(saved()["sentBytes"], 100 * kUploads);
  EXPECT_EQ(files.calls(testing::FaultInjectingFileSystem::Call::rename), 2);
}

TEST_F(NetworkMetricsTest, ProgressReportsAreRunningTotals) {
  NetworkMetrics metrics(std::nullopt, clock_);
  const Uuid id = metrics.begin("write");
  metrics.sent(id, 1000);
  metrics.sent(id, 400);
  EXPECT_EQ(metrics.snapshot().sentBytes, 1000);
  metrics.finish(id, 800, 0, 0.5, false);
  EXPECT_EQ(metrics.snapshot().sentBytes, 1000);
  // A report that arrives after the finish counts for nothing.
  metrics.sent(id, 5000);
  EXPECT_EQ(metrics.snapshot().sentBytes, 1000);

  const Uuid quiet = metrics.begin("write");
  metrics.finish(quiet, 1800, 0, 0.5, false);
  EXPECT_EQ(metrics.snapshot().sentBytes, 2800);
}

TEST_F(NetworkMetricsTest, AnUnknownOrRepeatedFinishChangesNothing) {
  NetworkMetrics metrics(file(), clock_);
  metrics.finish(Uuid::random(), 10, 10, 1, true);
  EXPECT_FALSE(fs::exists(file()));
  const Uuid id = metrics.begin("read");
  metrics.finish(id, 0, 100, 1.5, true);
  ASSERT_TRUE(eventually([&] { return savedValue("failures") == 1; }));
  const Json first = saved();
  metrics.finish(id, 0, 100, 1.5, true);
  EXPECT_EQ(saved(), first);
  const auto snapshot = metrics.snapshot();
  EXPECT_EQ(snapshot.failures, 1);
  EXPECT_EQ(snapshot.receivedBytes, 100);
  EXPECT_DOUBLE_EQ(snapshot.requestSeconds, 1.5);
}

TEST_F(NetworkMetricsTest, KeepsTheLast64RangesAndCountsOperations) {
  NetworkMetrics metrics(std::nullopt, clock_);
  for (std::int64_t i = 0; i < 65; ++i) metrics.requestedRange(i * 100, 100);
  metrics.begin("read");
  metrics.begin("read");
  metrics.begin("stat");
  const auto snapshot = metrics.snapshot();
  ASSERT_EQ(snapshot.recentReadRanges.size(), 64u);
  EXPECT_EQ(snapshot.recentReadRanges.front(), (std::vector<std::int64_t>{100, 100}));
  EXPECT_EQ(snapshot.recentReadRanges.back(), (std::vector<std::int64_t>{6400, 100}));
  EXPECT_EQ(snapshot.operations, (std::map<std::string, std::int64_t>{{"read", 2}, {"stat", 1}}));
  EXPECT_EQ(snapshot.active, 3);
  EXPECT_FALSE(metrics.savePendingForTesting());
}

TEST_F(NetworkMetricsTest, CacheHitsAndRangesWaitForTheNextSave) {
  NetworkMetrics metrics(file(), clock_);
  metrics.cacheHit(4096);
  metrics.requestedRange(0, 4096);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(metrics.snapshot().cachedBytes, 4096);
  metrics.finish(metrics.begin("read"), 0, 0, 0, false);
  EXPECT_TRUE(eventually([&] { return savedValue("cachedBytes") == 4096; }));
  EXPECT_EQ(saved()["recentReadRanges"], json::parse("[[0,4096]]"));
}

TEST_F(NetworkMetricsTest, TheFileIsPrivateAndReadsBackWithEveryKeyRequired) {
  const double start = clock_.wallSeconds();
  NetworkMetrics metrics(file(), clock_);
  const Uuid id = metrics.begin("list_drives");
  metrics.sent(id, 12);
  metrics.finish(id, 12, 300, 0.25, false);
  // The bytes sent were saved at once; the finish a second later.
  ASSERT_TRUE(eventually([&] { return clock_.sleepers() == 1; }));
  clock_.advance(NetworkMetrics::kSaveInterval);
  ASSERT_TRUE(eventually([&] { return savedValue("active") == 0; }));
  EXPECT_EQ(testing::modeOf(file()), 0600u);

  const Json document = saved();
  EXPECT_EQ(document.size(), 12u);
  const auto read = NetworkMetrics::Snapshot::fromJson(document);
  const auto live = metrics.snapshot();
  EXPECT_EQ(read.toJson(), live.toJson());
  EXPECT_DOUBLE_EQ(read.started, start);
  for (const auto& [key, value] : document.items()) {
    Json missing = document;
    missing.erase(key);
    EXPECT_THROW(NetworkMetrics::Snapshot::fromJson(missing), DecodingError) << key;
  }
}

// The file only shows activity and is written anew at every save: replaced atomically, never
// flushed, so a save costs the disk no sync of the file or its folder.
TEST_F(NetworkMetricsTest, SavesReplaceTheFileWithoutFlushingIt) {
  testing::FaultInjectingFileSystem files;
  NetworkMetrics metrics(file(), clock_, files);
  for (int request = 1; request <= 3; ++request) {
    metrics.finish(metrics.begin("read"), 0, 10, 0.1, false);
    ASSERT_TRUE(eventually([&] { return savedValue("requests") == request; }));
    clock_.advance(NetworkMetrics::kSaveInterval);
  }
  EXPECT_EQ(files.calls(testing::FaultInjectingFileSystem::Call::rename), 3);
  EXPECT_EQ(files.calls(testing::FaultInjectingFileSystem::Call::sync), 0);
  EXPECT_EQ(testing::modeOf(file()), 0600u);
}

// A delayed save still pending at the end is written then, with the counters as they stand.
TEST_F(NetworkMetricsTest, DestructionWritesAPendingSave) {
  {
    NetworkMetrics metrics(file(), clock_);
    const Uuid a = metrics.begin("read");
    const Uuid b = metrics.begin("read");
    metrics.finish(a, 0, 0, 0, false);
    metrics.finish(b, 0, 0, 0, false);
    const Uuid c = metrics.begin("read");
    metrics.begin("read");
    metrics.finish(c, 0, 0, 0, false);
    ASSERT_TRUE(metrics.savePendingForTesting());
    ASSERT_TRUE(eventually([&] { return clock_.sleepers() == 1; }));
  }
  EXPECT_EQ(saved()["requests"], 4);
  EXPECT_EQ(saved()["active"], 1);
  clock_.advance(5);
  EXPECT_EQ(saved()["requests"], 4);
}

}  // namespace
}  // namespace kessa
