#include <gtest/gtest.h>

#include <optional>

#include "KessaCore/caches/ReadAhead.h"
#include "tests/support/ManualClock.h"

namespace kessa {
namespace {

using testing::ManualClock;

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * kKiB;
constexpr std::int64_t kSize = 10 * kMiB;

class ReadAheadTest : public ::testing::Test {
 protected:
  // A miss of 4 KiB at `offset` of version "node:head".
  std::int64_t miss(std::int64_t offset, const std::string& version = "7:head-1") {
    return readAhead_.length(version, offset, 4 * kKiB, kSize);
  }

  // Misses of version "7:head-1" from 0 until it fetches 1 MiB at a time; where that fetch
  // begins.
  std::int64_t toTheTopStep(std::int64_t size) {
    std::int64_t offset = 0;
    std::int64_t granted = readAhead_.length("7:head-1", offset, 4 * kKiB, size);
    while (granted != kMiB) {
      // Below the top step nothing is read ahead.
      EXPECT_EQ(readAhead_.ahead("7:head-1", offset, size), std::nullopt) << "at " << offset;
      offset += granted;
      granted = readAhead_.length("7:head-1", offset, 4 * kKiB, size);
    }
    return offset;
  }

  ManualClock clock_;
  ReadAhead readAhead_{clock_};
};

TEST_F(ReadAheadTest, SequentialMissesGrowTheFetch) {
  std::int64_t offset = 0;
  for (const std::int64_t expected :
       {4 * kKiB, 256 * kKiB, 512 * kKiB, 1 * kMiB, 1 * kMiB, 1 * kMiB}) {
    const std::int64_t granted = miss(offset);
    EXPECT_EQ(granted, expected) << "at " << offset;
    offset += granted;
    clock_.advance(9.9);
  }
}

TEST_F(ReadAheadTest, AStateCountsForTenSeconds) {
  EXPECT_EQ(miss(0), 4 * kKiB);
  clock_.advance(10);
  EXPECT_EQ(miss(4 * kKiB), 4 * kKiB);
  // A new version of the file starts with no history.
  EXPECT_EQ(miss(8 * kKiB, "7:head-2"), 4 * kKiB);
}

TEST_F(ReadAheadTest, OnlyTheExactEndOfAFetchContinues) {
  EXPECT_EQ(miss(0), 4 * kKiB);
  EXPECT_EQ(miss(2 * kKiB), 4 * kKiB);  // inside the fetched range
  EXPECT_EQ(miss(4 * kKiB), 256 * kKiB);
}

TEST_F(ReadAheadTest, ALargerRequestAndTheEndOfTheFile) {
  std::int64_t offset = 0;
  for (int level = 0; level < 3; ++level) offset += miss(offset);
  EXPECT_EQ(readAhead_.length("7:head-1", offset, 2 * kMiB, kSize), 2 * kMiB);

  // Level 2 near the end: cut to what is left, and the stream then ends at the file's size.
  offset = 0;
  for (int level = 0; level < 2; ++level) offset += miss(offset, "8:head");
  const std::int64_t size = offset + 100;
  EXPECT_EQ(readAhead_.length("8:head", offset, 100, size), 100);
  // A request past the end is cut too.
  EXPECT_EQ(readAhead_.length("9:head", 0, 4 * kKiB, 100), 100);
}

TEST_F(ReadAheadTest, CallsOutsideThePreconditionsGrantNothing) {
  EXPECT_EQ(readAhead_.length("7:head-1", -1, 4 * kKiB, kSize), 0);
  EXPECT_EQ(readAhead_.length("7:head-1", kSize, 4 * kKiB, kSize), 0);
  EXPECT_EQ(readAhead_.length("7:head-1", 0, 0, kSize), 0);
  EXPECT_EQ(readAhead_.length("7:head-1", 0, -4, kSize), 0);
  EXPECT_EQ(readAhead_.length("7:head-1", 0, 4, -kSize), 0);
  // Nothing was recorded by them.
  EXPECT_EQ(miss(4), 4 * kKiB);
}

TEST_F(ReadAheadTest, AKeyKeepsItsEightNewestStreams) {
  // Nine streams, each one miss at its own place: the first one is dropped.
  for (int stream = 0; stream < 9; ++stream) miss(stream * kMiB);
  EXPECT_EQ(miss(1 * kMiB + 4 * kKiB), 256 * kKiB);  // the second stream continues
  EXPECT_EQ(miss(4 * kKiB), 4 * kKiB);               // the first is gone
}

TEST_F(ReadAheadTest, AStreamAtTheTopStepKeepsOneWindowOnItsWayAhead) {
  const std::int64_t top = toTheTopStep(kSize);
  using Window = ReadAhead::Window;
  // Each read: its offset and the window it sends ahead, if any.
  const struct {
    std::int64_t offset;
    std::optional<Window> ahead;
  } reads[] = {
      {top, Window{top + kMiB, kMiB}},             // the miss that fetched 1 MiB
      {top + 128 * kKiB, std::nullopt},            // inside the window fetched
      {top + kMiB - 4 * kKiB, std::nullopt},       // still inside it
      {top + kMiB, Window{top + 2 * kMiB, kMiB}},  // the window ahead is being read
      {top + kMiB + 4 * kKiB, std::nullopt},
      {top, std::nullopt},  // a read again from before the last window
      {top + 2 * kMiB + 8 * kKiB, Window{top + 3 * kMiB, kMiB}},
  };
  for (const auto& read : reads) {
    EXPECT_EQ(readAhead_.ahead("7:head-1", read.offset, kSize), read.ahead) << "at " << read.offset;
  }
  // A miss where the windows ahead end continues the stream at the top step; another version
  // of the file has no stream.
  EXPECT_EQ(miss(top + 4 * kMiB), kMiB);
  EXPECT_EQ(readAhead_.ahead("7:head-2", top + 4 * kMiB, kSize), std::nullopt);
}

TEST_F(ReadAheadTest, AMissInTheWindowSentAheadTakesTheRestOfItAndKeepsTheStream) {
  const std::int64_t top = toTheTopStep(kSize);
  ASSERT_EQ(readAhead_.ahead("7:head-1", top, kSize), (ReadAhead::Window{top + kMiB, kMiB}));
  // Misses inside the window on its way: the rest of it, whatever the read asks for.
  EXPECT_EQ(miss(top + kMiB), kMiB);
  EXPECT_EQ(miss(top + kMiB + 128 * kKiB), kMiB - 128 * kKiB);
  EXPECT_EQ(readAhead_.length("7:head-1", top + kMiB, 2 * kMiB, kSize), 2 * kMiB);
  // The stream goes on as before those misses.
  EXPECT_EQ(readAhead_.ahead("7:head-1", top + kMiB, kSize),
            (ReadAhead::Window{top + 2 * kMiB, kMiB}));
  EXPECT_EQ(miss(top + 3 * kMiB), kMiB);
}

TEST_F(ReadAheadTest, TheWindowAheadStopsAtTheEndOfTheFileAndWithItsStream) {
  const std::int64_t size = 2 * kMiB + 100;
  const std::int64_t top = toTheTopStep(size);
  // The file ends within the window after the first fetch of 1 MiB.
  ASSERT_LT(size - (top + kMiB), kMiB);
  EXPECT_EQ(readAhead_.ahead("7:head-1", top, size),
            (ReadAhead::Window{top + kMiB, size - (top + kMiB)}));
  // Nothing is left past that window.
  EXPECT_EQ(readAhead_.ahead("7:head-1", top + kMiB, size), std::nullopt);

  // A stream not read for ten seconds reads nothing ahead.
  const std::int64_t again = toTheTopStep(kSize);
  EXPECT_TRUE(readAhead_.ahead("7:head-1", again, kSize));
  clock_.advance(10);
  EXPECT_EQ(readAhead_.ahead("7:head-1", again + kMiB, kSize), std::nullopt);
}

TEST_F(ReadAheadTest, AFullMapDropsExpiredKeysFirstAndEmptiesWhenAllLive) {
  for (int key = 0; key < 127; ++key) miss(0, "old:" + std::to_string(key));
  clock_.advance(11);
  miss(0, "live:a");
  // 128 keys, 127 of them expired: trimming keeps the live one.
  miss(0, "live:b");
  EXPECT_EQ(miss(4 * kKiB, "live:a"), 256 * kKiB);

  for (int key = 0; key < 126; ++key) miss(0, "more:" + std::to_string(key));
  // 128 live keys now: the next call empties the map and keeps only its own key.
  miss(0, "last");
  EXPECT_EQ(miss(4 * kKiB, "last"), 256 * kKiB);
  EXPECT_EQ(miss(4 * kKiB, "live:b"), 4 * kKiB);
  EXPECT_EQ(miss(4 * kKiB, "more:0"), 4 * kKiB);
}

}  // namespace
}  // namespace kessa
