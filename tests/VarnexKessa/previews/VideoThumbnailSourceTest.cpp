// The movie range source driven as the decoder drives it, with a scripted read function over a
// byte pattern: 64 KiB alignment and the short last block, a read of the wrong length, the
// budget and its charge, a read that never answers, cancellation with a late outcome, a start
// after the deadline, a position past the end. Each case says which failure ended it.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "VarnexKessa/previews/VideoThumbnailSource.h"
#include "tests/support/BytePattern.h"
#include "tests/support/Eventually.h"
#include "tests/support/ManualClock.h"

namespace varnex {
namespace {

using Failure = VideoThumbnailSource::Failure;
using kessa::Bytes;
using kessa::testing::eventually;
using kessa::testing::ManualClock;
using kessa::testing::pattern;

constexpr std::int64_t kBlock = VideoThumbnailSource::kBlockSize;
// 2 MiB, which is 32 blocks of 65,536 bytes.
constexpr std::int64_t kBudget = 2'097'152;

struct Call {
  std::int64_t offset, length;
  // Lets the logged reads be compared with the expected ones as whole vectors, order included.
  bool operator==(const Call&) const = default;
};

// The pattern file; `answer` may change what the n-th read (from 0) gives.
class ScriptedMovie {
 public:
  explicit ScriptedMovie(std::int64_t size) : size_(size) {}

  VideoThumbnailSource::Read read() {
    return [this](std::int64_t offset, std::int64_t length, std::stop_token token) {
      std::size_t index;
      {
        std::lock_guard lock(mutex_);
        // Taken under the same lock as the entry, so each read gets its own number, which hangAt
        // and longAt refer to.
        index = calls_.size();
        calls_.push_back({offset, length});
      }
      if (hangAt && *hangAt == index) {
        started = true;
        while (!token.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        cancelled = true;
        // A late outcome of the right length: it must change nothing.
        return pattern(offset, length);
      }
      // Gives a full block whatever was asked, so it is wrong only for a shorter last block:
      // 65,536 bytes instead of 34,464.
      if (longAt && *longAt == index) return pattern(offset, kBlock);
      return pattern(offset, length);
    };
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Set before the source makes its first read, since the read function looks at them without a
  // lock.
  std::optional<std::size_t> longAt, hangAt;
  std::atomic<bool> started = false, cancelled = false;

 private:
  const std::int64_t size_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// For tests that need only the returned count; the bytes are dropped. The count must not be
// negative, as it sizes the buffer.
std::int64_t copy(VideoThumbnailSource& source, std::int64_t offset, std::int64_t count) {
  Bytes buffer(static_cast<std::size_t>(count));
  return source.copy(buffer.data(), offset, count);
}

TEST(VideoThumbnailSourceTest, ReadsAlignedBlocksOnceAndStopsWithTheRightFailure) {
  struct Case {
    const char* what;
    std::int64_t size;
    std::int64_t budget;
    std::optional<std::size_t> longAt;
    std::vector<Call> copies;  // the decoder's reads, in order
    std::vector<Call> reads;   // what reached the read function
    std::optional<Failure> failure;
    std::int64_t lastGot;  // what the last copy gave
  };
  // In a 100,000-byte movie the second block runs from 65,536 to 99,999. That is why 70,000 and
  // 65,600 share one read, and why the block has 34,464 bytes. When it comes back with the wrong
  // length, the copy gives 0 although the first block arrived whole. Position 100,000 is the end
  // and harmless, while 100,001 is a failure.
  const Case cases[] = {
      {"a 100,000-byte movie read whole",
       100'000,
       kBudget,
       {},
       {{0, 100'000}},
       {{0, kBlock}, {kBlock, 34'464}},
       std::nullopt,
       100'000},
      {"a second read of 65,536 bytes for a 34,464-byte block",
       100'000,
       kBudget,
       1,
       {{0, 100'000}},
       {{0, kBlock}, {kBlock, 34'464}},
       Failure::badServerResponse,
       0},
      {"bytes inside a block already read cost no read",
       100'000,
       kBudget,
       {},
       {{70'000, 10}, {65'600, 100}, {0, 1}},
       {{kBlock, 34'464}, {0, kBlock}},
       std::nullopt,
       1},
      {"a negative budget stops at the first read",
       100'000,
       -1,
       {},
       {{0, 10}},
       {},
       Failure::dataLengthExceedsMaximum,
       0},
      {"a position past the end stops the source",
       100'000,
       kBudget,
       {},
       {{100'001, 10}},
       {},
       Failure::badServerResponse,
       0},
      {"the end of the file gives nothing and goes on",
       100'000,
       kBudget,
       {},
       {{100'000, 10}},
       {},
       std::nullopt,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ManualClock clock;
    ScriptedMovie movie(c.size);
    movie.longAt = c.longAt;
    VideoThumbnailSource source(c.size, c.budget, clock.monotonicSeconds() + 12, movie.read(),
                                clock);
    std::int64_t got = -1;
    // Only the last count is kept; the reads that the earlier copies caused are checked through
    // the log.
    for (const Call& asked : c.copies) got = copy(source, asked.offset, asked.length);
    EXPECT_EQ(got, c.lastGot);
    EXPECT_EQ(movie.calls(), c.reads);
    EXPECT_EQ(source.failure(), c.failure);
    // A source is stopped exactly when it has a failure to report.
    EXPECT_EQ(source.stopped(), c.failure.has_value());
  }
}

TEST(VideoThumbnailSourceTest, ServesTheRightBytesFromInsideABlock) {
  ManualClock clock;
  ScriptedMovie movie(100'000);
  VideoThumbnailSource source(100'000, kBudget, clock.monotonicSeconds() + 12, movie.read(), clock);
  Bytes bytes(10);
  // 70,000 lies 4,464 bytes into its block, so bytes taken from the block's start would not match
  // the pattern.
  ASSERT_EQ(source.copy(bytes.data(), 70'000, 10), 10);
  EXPECT_EQ(bytes, pattern(70'000, 10));
}

TEST(VideoThumbnailSourceTest, ThirtyTwoFullBlocksSpendTheBudgetAndTheNextNewBlockStops) {
  ManualClock clock;
  ScriptedMovie movie(40 * kBlock);
  VideoThumbnailSource source(40 * kBlock, kBudget, clock.monotonicSeconds() + 12, movie.read(),
                              clock);
  for (std::int64_t block = 0; block < 32; ++block) {
    ASSERT_EQ(copy(source, block * kBlock, kBlock), kBlock);
  }
  EXPECT_EQ(source.spent(), kBudget);
  EXPECT_EQ(copy(source, 5 * kBlock + 7, 100), 100) << "a cached block is still served";
  // One byte is wanted, but its block would be charged in full, 65,536 bytes over a budget already
  // spent. The log below stays at 32 because the charge is checked before the read.
  EXPECT_EQ(copy(source, 32 * kBlock, 1), 0);
  EXPECT_EQ(source.failure(), Failure::dataLengthExceedsMaximum);
  EXPECT_EQ(movie.calls().size(), 32U);
}

TEST(VideoThumbnailSourceTest, AReadThatNeverAnswersEndsAtTheDeadline) {
  ManualClock clock;
  ScriptedMovie movie(100'000);
  movie.hangAt = 0;
  VideoThumbnailSource source(100'000, kBudget, clock.monotonicSeconds() + 0.5, movie.read(),
                              clock);
  std::thread late([&] {
    // The clock may move only once the read is running. Moved earlier, the copy would find the
    // deadline passed and never start the read this test is about.
    ASSERT_TRUE(eventually([&] { return movie.started.load(); }));
    clock.advance(0.5);
  });
  EXPECT_EQ(copy(source, 0, 10), 0);
  late.join();
  // A passed deadline is reported as the same failure as a cancel.
  EXPECT_EQ(source.failure(), Failure::cancelled);
  EXPECT_TRUE(eventually([&] { return movie.cancelled.load(); })) << "the read's task is stopped";
}

TEST(VideoThumbnailSourceTest, ACancelDuringAReadStopsItsTaskAndItsLateOutcomeChangesNothing) {
  ManualClock clock;
  ScriptedMovie movie(100'000);
  movie.hangAt = 0;
  // The deadline is 12 seconds off on a clock that never moves, so only the cancel can end the
  // copy.
  VideoThumbnailSource source(100'000, kBudget, clock.monotonicSeconds() + 12, movie.read(), clock);
  std::thread canceller([&] {
    ASSERT_TRUE(eventually([&] { return movie.started.load(); }));
    source.cancel();
  });
  EXPECT_EQ(copy(source, 0, 10), 0);
  canceller.join();
  // Once this is set the read is about to return its full block, so the checks below run against a
  // late outcome.
  ASSERT_TRUE(eventually([&] { return movie.cancelled.load(); }));
  EXPECT_EQ(source.failure(), Failure::cancelled);
  // The block is charged when its read starts, and a cancel does not give the charge back.
  EXPECT_EQ(source.spent(), kBlock) << "a started read stays charged";
  EXPECT_EQ(copy(source, 0, 10), 0) << "the late bytes were not kept";
  EXPECT_EQ(movie.calls().size(), 1U);
}

TEST(VideoThumbnailSourceTest, AStartAfterTheDeadlineReadsNothing) {
  ManualClock clock;
  ScriptedMovie movie(100'000);
  VideoThumbnailSource source(100'000, kBudget, clock.monotonicSeconds() + 1, movie.read(), clock);
  // Moves the clock exactly onto the deadline, which already counts as past it: no read is
  // started.
  clock.advance(1);
  EXPECT_EQ(copy(source, 0, 10), 0);
  EXPECT_EQ(source.failure(), Failure::cancelled);
  EXPECT_TRUE(movie.calls().empty());
}

}  // namespace
}  // namespace varnex
