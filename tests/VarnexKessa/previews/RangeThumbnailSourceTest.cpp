// The range-read source with a scripted read function over a byte pattern: alignment, the 2 MiB
// budget, blocks served twice from memory, short and failed reads, the deadline on a stepped
// clock, cancellation, and the edges of the file.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "VarnexKessa/previews/RangeThumbnailSource.h"
#include "tests/support/BytePattern.h"
#include "tests/support/Eventually.h"
#include "tests/support/ManualClock.h"

namespace varnex {
namespace {

using kessa::Bytes;
using kessa::testing::eventually;
using kessa::testing::ManualClock;
using kessa::testing::pattern;

constexpr std::int64_t kBlock = RangeThumbnailSource::kBlockSize;
// 2 MiB is eight blocks of 262,144 bytes exactly. The tests of the budget need it to be a whole
// number of blocks, so that it runs out on a block's edge.
constexpr std::int64_t kBudget = 2'097'152;

// A file of the byte pattern, read through a log of every call.
class ScriptedFile {
 public:
  struct Call {
    std::int64_t offset, length;
  };

  explicit ScriptedFile(std::int64_t size) : size_(size) {}

  RangeThumbnailSource::Read read() {
    // The function keeps a pointer to this file, so the file must outlive the source and every
    // read still running.
    return [this](std::int64_t offset, std::int64_t length, std::stop_token token) {
      {
        // The lock covers the log entry alone. Held through the wait below, it would block calls()
        // for as long as a read hangs.
        std::lock_guard lock(mutex_);
        calls_.push_back({offset, length});
      }
      if (hang) {
        // Set before the wait, so that a test can tell that the read is in flight before it moves
        // the clock or cancels.
        started = true;
        while (!token.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        cancelled = true;
        throw std::runtime_error("cancelled");
      }
      if (fail) throw std::runtime_error("the service failed");
      // With shortBy at 1, a block of 262,144 bytes comes back as 262,143.
      return pattern(offset, length - shortBy);
    };
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::int64_t size() const { return size_; }

  // These three are plain fields, so a test sets them before the first copy. The two below are
  // atomic because the read writes them while the test thread polls.
  std::int64_t shortBy = 0;
  bool fail = false;
  bool hang = false;
  std::atomic<bool> started = false;
  std::atomic<bool> cancelled = false;

 private:
  const std::int64_t size_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

class RangeThumbnailSourceTest : public ::testing::Test {
 protected:
  // The deadline is a point on the manual clock, not a duration: it stands still until a test
  // advances the clock.
  std::unique_ptr<RangeThumbnailSource> source(ScriptedFile& file, double seconds = 12) {
    return std::make_unique<RangeThumbnailSource>(
        file.size(), kBudget, clock_.monotonicSeconds() + seconds, file.read(), clock_);
  }
  static std::int64_t copy(RangeThumbnailSource& source, std::int64_t offset, std::int64_t count,
                           Bytes* into = nullptr) {
    Bytes buffer(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    const std::int64_t got = source.copy(buffer.data(), offset, count);
    // Cut to what the source says it gave, so a comparison with the pattern also checks the
    // length.
    buffer.resize(static_cast<std::size_t>(got));
    if (into) *into = buffer;
    return got;
  }

  ManualClock clock_;
};

TEST_F(RangeThumbnailSourceTest, ReadsOnlyWholeAlignedBlocksAndServesTheRightBytes) {
  ScriptedFile file(2'000'000);
  auto reader = source(file);
  // The fixed seed gives the same 200 requests in each run. Offsets lie inside the file, and a
  // count of up to 300,000 can touch three blocks: 300,000 bytes from 262,143 end at 562,142, in
  // the third.
  std::mt19937 random(3);
  for (int i = 0; i < 200; ++i) {
    const std::int64_t offset = random() % file.size();
    const std::int64_t count = 1 + random() % 300'000;
    Bytes got;
    // A request that runs over the end is cut there: 300,000 bytes from 1,900,000 give 100,000.
    ASSERT_EQ(copy(*reader, offset, count, &got), std::min(count, file.size() - offset));
    ASSERT_EQ(got, pattern(offset, static_cast<std::int64_t>(got.size())));
  }
  std::int64_t fetched = 0;
  for (const ScriptedFile::Call& call : file.calls()) {
    EXPECT_EQ(call.offset % kBlock, 0);
    // Only the last block may be shorter: it starts at 1,835,008 and has 164,992 bytes.
    EXPECT_EQ(call.length, std::min(kBlock, file.size() - call.offset));
    fetched += call.length;
  }
  // Each block once: the whole file at the most.
  EXPECT_LE(file.calls().size(), 8u);
  // The source charges what it fetched, not what it handed out, so overlapping requests add
  // nothing.
  EXPECT_EQ(reader->used(), fetched);
  EXPECT_FALSE(reader->stopped());
}

TEST_F(RangeThumbnailSourceTest, AFileOneByteOverTheBudgetStopsWhenTheNinthBlockWouldBeFetched) {
  ScriptedFile file(kBudget + 1);
  auto reader = source(file);
  std::int64_t position = 0;
  while (copy(*reader, position, 65'536) > 0) position += 65'536;
  // 32 copies of 65,536 bytes use up the eight blocks. The 33rd wants the one byte left, which
  // would bring the total to 2,097,153, so it is refused before a read is made.
  EXPECT_EQ(position, kBudget);
  EXPECT_EQ(file.calls().size(), 8u);
  EXPECT_EQ(reader->used(), kBudget);
  EXPECT_TRUE(reader->stopped());
  // Stopped for good: even a fetched block is no longer served.
  EXPECT_EQ(copy(*reader, 0, 10), 0);
}

TEST_F(RangeThumbnailSourceTest, ABlockFetchedOnceIsServedAgainWithoutARead) {
  ScriptedFile file(3 * kBlock);
  auto reader = source(file);
  // Spanning two blocks fetches both.
  Bytes got;
  // Ten bytes come from the end of the first block and ten from the start of the second.
  ASSERT_EQ(copy(*reader, kBlock - 10, 20, &got), 20);
  EXPECT_EQ(got, pattern(kBlock - 10, 20));
  ASSERT_EQ(file.calls().size(), 2u);
  ASSERT_EQ(copy(*reader, 5, 100), 100);
  ASSERT_EQ(copy(*reader, kBlock + 7, kBlock - 7), kBlock - 7);
  EXPECT_EQ(file.calls().size(), 2u);
  EXPECT_EQ(reader->used(), 2 * kBlock);
}

TEST_F(RangeThumbnailSourceTest, AShortOrFailedBlockStopsTheSource) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "the read throws" : "the read gives one byte less");
    ScriptedFile file(2 * kBlock);
    file.shortBy = fail ? 0 : 1;
    file.fail = fail;
    auto reader = source(file);
    EXPECT_EQ(copy(*reader, 0, 10), 0);
    EXPECT_TRUE(reader->stopped());
    // The second block was never tried, yet the source does not ask for it: one bad block ends the
    // whole source, and the log stays at one call.
    EXPECT_EQ(copy(*reader, kBlock, 10), 0);
    EXPECT_EQ(file.calls().size(), 1u);
  }
}

TEST_F(RangeThumbnailSourceTest, OneRequestOverTheBudgetStopsUnlessTheFileEndsFirst) {
  ScriptedFile file(3 * kBudget);
  auto over = source(file);
  // A single request larger than the budget is refused as a whole, before its first block is read.
  EXPECT_EQ(copy(*over, 0, kBudget + 1), 0);
  EXPECT_TRUE(over->stopped());
  EXPECT_TRUE(file.calls().empty());

  auto nearEnd = source(file);
  // The count is cut to the end of the file before it is held against the budget, so the same
  // count passes here as 100 bytes.
  EXPECT_EQ(copy(*nearEnd, file.size() - 100, kBudget + 1), 100);
  EXPECT_FALSE(nearEnd->stopped());
}

TEST_F(RangeThumbnailSourceTest, OutsideTheFileGivesNothingWithoutStopping) {
  ScriptedFile file(1000);
  auto reader = source(file);
  EXPECT_EQ(copy(*reader, 1000, 10), 0);
  EXPECT_EQ(copy(*reader, 5000, 10), 0);
  EXPECT_EQ(copy(*reader, 10, 0), 0);
  EXPECT_FALSE(reader->stopped());
  EXPECT_EQ(copy(*reader, -1, 10), 0);
  EXPECT_TRUE(file.calls().empty());
  // The source still serves after the negative offset, which shows that it did not stop there. Of
  // the 100 bytes asked for, 990 to 999 exist.
  EXPECT_EQ(copy(*reader, 990, 100), 10);
}

TEST_F(RangeThumbnailSourceTest, AReadThatNeverAnswersIsCancelledOnceTheDeadlinePasses) {
  ScriptedFile file(kBlock);
  file.hang = true;
  auto reader = source(file, 12);
  // Starts at -1 so that a returned 0 differs from a copy that has not returned yet.
  std::atomic<std::int64_t> got = -1;
  // The copy blocks until the clock reaches the deadline, and this thread has to move the clock,
  // so the copy needs a thread of its own.
  std::thread decoder([&] { got = copy(*reader, 0, 10); });
  ASSERT_TRUE(eventually([&] { return file.started.load(); }));
  // The fetch waits in slices and looks at the clock after each: just before the deadline it
  // goes on waiting, at the deadline it stops within a slice.
  clock_.advance(11.99);
  EXPECT_FALSE(reader->stopped());
  EXPECT_FALSE(file.cancelled);
  clock_.advance(0.01);
  ASSERT_TRUE(eventually([&] { return got.load() == 0; }));
  decoder.join();
  EXPECT_TRUE(reader->stopped());
  // The copy can return before the read notices its stop token. Waiting here also keeps the local
  // file alive until the read is done with it.
  EXPECT_TRUE(eventually([&] { return file.cancelled.load(); }));
  // Past the deadline nothing is asked for again.
  EXPECT_EQ(copy(*reader, 0, 10), 0);
  EXPECT_EQ(file.calls().size(), 1u);
}

TEST_F(RangeThumbnailSourceTest, CancelEndsAWaitingFetchAndEveryLaterCall) {
  ScriptedFile file(2 * kBlock);
  file.hang = true;
  auto reader = source(file);
  std::atomic<std::int64_t> got = -1;
  std::thread decoder([&] { got = copy(*reader, 0, 10); });
  ASSERT_TRUE(eventually([&] { return file.started.load(); }));
  // The clock never moves in this test, so the cancel alone can end the wait.
  reader->cancel();
  ASSERT_TRUE(eventually([&] { return got.load() == 0; }));
  decoder.join();
  EXPECT_TRUE(eventually([&] { return file.cancelled.load(); }));
  EXPECT_EQ(copy(*reader, kBlock, 10), 0);
  EXPECT_EQ(file.calls().size(), 1u);
}

}  // namespace
}  // namespace varnex
