/*
 * Runs FileRangeCopy::copy with read and consume callbacks written here, and checks how it cuts
 * ranges, overlaps its reads, hands on the chunks and ends on failure or cancellation. The reads
 * make their bytes from a pattern of offset and length, so a chunk can be checked against its own
 * offset without a source file. Where the order of threads matters, reads block in untilStopped or
 * Consumed until the copy stops them or a given chunk is consumed. Those waits give up after
 * kLongestWait and record a failure, so a broken copy is reported instead of hanging.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "KessaCore/transfers/FileExportStage.h"
#include "KessaCore/transfers/FileRangeCopy.h"
#include "tests/support/BytePattern.h"
#include "tests/support/Eventually.h"
#include "tests/support/Failures.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using testing::endingOf;
using testing::pattern;
using Range = FileRangeCopy::Range;
using Piece = std::pair<std::int64_t, std::int64_t>;  // offset, length

constexpr std::int64_t kMiB = 1024 * 1024;
// Longer than any wait of a sound copy, short of CTest's time-out.
constexpr std::chrono::seconds kLongestWait(30);

// Blocks a read until the copy asks it to stop; a copy that never asks fails the test.
void untilStopped(std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock lock(mutex);
  // Nothing notifies this condition and its predicate stays false, so wait_for returns false both
  // after a stop request and after the time-out. stop_requested() tells the two apart.
  if (!never.wait_for(lock, stop, kLongestWait, [] { return false; }) && !stop.stop_requested()) {
    ADD_FAILURE() << "the copy never asked a read to stop";
  }
}

// Blocks reads until a condition about consumed chunks holds, or their token asks to stop.
class Consumed {
 public:
  void add(std::int64_t offset) {
    std::lock_guard lock(mutex_);
    offsets_.push_back(offset);
    // Reads waiting for different offsets share this condition, so notify_one could wake the wrong
    // one.
    changed_.notify_all();
  }
  // True once `offset` was consumed; false when `stop` asked first.
  bool waitFor(std::int64_t offset, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // wait_for returns the predicate's last value, so a chunk consumed just as the stop arrives
    // still counts as consumed.
    const bool consumed = changed_.wait_for(lock, stop, kLongestWait, [&] {
      return std::find(offsets_.begin(), offsets_.end(), offset) != offsets_.end();
    });
    if (!consumed && !stop.stop_requested()) {
      ADD_FAILURE() << "the chunk at " << offset << " was never consumed";
    }
    return consumed;
  }
  std::vector<std::int64_t> offsets() {
    std::lock_guard lock(mutex_);
    return offsets_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<std::int64_t> offsets_;
};

TEST(FileRangeCopyTest, CutsRangesIntoChunksOfAtMostFourMebibytes) {
  // A range is a start and an exclusive end, so {5, 5} and the reversed {9, 3} give no chunk. Cuts
  // count from the range's own start: {3, 4 MiB + 3} is exactly 4 MiB long and stays one piece,
  // while 10 MiB becomes 4 + 4 + 2.
  const std::vector<std::pair<std::vector<Range>, std::vector<Piece>>> cases = {
      {{}, {}},
      {{{0, 0}, {5, 5}, {9, 3}}, {}},
      {{{0, 10 * kMiB}}, {{0, 4 * kMiB}, {4 * kMiB, 4 * kMiB}, {8 * kMiB, 2 * kMiB}}},
      {{{0, kMiB}, {8 * kMiB, 9 * kMiB}}, {{0, kMiB}, {8 * kMiB, kMiB}}},
      {{{3, 4 * kMiB + 3}}, {{3, 4 * kMiB}}},
      // Overlapping ranges are each read in full.
      {{{0, 10}, {5, 15}}, {{0, 10}, {5, 10}}},
  };
  for (const auto& [ranges, expected] : cases) {
    std::mutex mutex;
    std::vector<Piece> read;
    std::vector<Piece> consumed;
    FileRangeCopy::copy(
        ranges,
        [&](std::int64_t offset, std::int64_t length, std::stop_token) {
          // Reads run on several threads at once and share this vector. The consume callback
          // appends without a lock, so the test relies on its calls not overlapping.
          std::lock_guard lock(mutex);
          read.emplace_back(offset, length);
          return pattern(offset, length);
        },
        [&](std::int64_t offset, Bytes bytes) {
          EXPECT_EQ(bytes, pattern(offset, static_cast<std::int64_t>(bytes.size())));
          consumed.emplace_back(offset, static_cast<std::int64_t>(bytes.size()));
        });
    // Chunks may finish in any order; sorting leaves only the cutting to compare.
    std::sort(read.begin(), read.end());
    std::sort(consumed.begin(), consumed.end());
    EXPECT_EQ(read, expected) << ranges.size() << " ranges";
    EXPECT_EQ(consumed, expected) << ranges.size() << " ranges";
  }
}

TEST(FileRangeCopyTest, ChunksAreConsumedAsTheirReadsFinishAndLandAtTheirOffsets) {
  // The chunk at 8 MiB finishes first, then 4 MiB, then 0: the reverse of their offsets.
  const std::int64_t size = 10 * kMiB + 17;
  Consumed consumed;
  testing::TemporaryDirectory folder;
  const auto destination = folder / "copy";
  {
    FileExportStage stage(destination);
    stage.resize(size);
    FileRangeCopy::copy(
        {{0, size}},
        [&](std::int64_t offset, std::int64_t length, std::stop_token stop) {
          // The read at 0 waits for the chunk at 4 MiB, which waits for the one at 8 MiB, whose
          // read passes at once. All three must therefore be in flight together, or a wait times
          // out. The empty result has the wrong length, so a copy whose wait failed cannot
          // succeed.
          if (offset < 8 * kMiB && !consumed.waitFor(offset + 4 * kMiB, stop)) return Bytes();
          return pattern(offset, length);
        },
        [&](std::int64_t offset, Bytes bytes) {
          stage.write(bytes, offset);
          consumed.add(offset);
        });
    FileEntry entry;
    entry.path = "/copy";
    entry.kind = "file";
    entry.size = size;
    stage.publish(entry);
  }
  EXPECT_EQ(consumed.offsets(), (std::vector<std::int64_t>{8 * kMiB, 4 * kMiB, 0}));
  EXPECT_EQ(bytesOf(testing::readFile(destination)), pattern(0, size));
}

TEST(FileRangeCopyTest, AtMostThreeReadsRunAndEachNewOneWaitsForAConsumedChunk) {
  std::atomic<int> started = 0;
  std::atomic<int> finishedConsuming = 0;
  std::atomic<int> running = 0;
  std::atomic<int> mostRunning = 0;
  std::atomic<bool> startedTooEarly = false;
  FileRangeCopy::copy(
      {{0, 40 * kMiB}},
      [&](std::int64_t offset, std::int64_t length, std::stop_token) {
        // The difference is the number of chunks started but not fully consumed, this one
        // included. A fourth read starting before any consume has ended would give 4 - 0, above
        // the three allowed.
        if (++started - finishedConsuming > FileRangeCopy::kReadsInFlight) startedTooEarly = true;
        const int now = ++running;
        int most = mostRunning;
        // Raises the maximum without a lock: a failed exchange reloads `most`, so the loop ends
        // once another thread has stored a value at least as high.
        while (now > most && !mostRunning.compare_exchange_weak(most, now)) {
        }
        std::this_thread::yield();
        --running;
        return pattern(offset, length);
      },
      [&](std::int64_t, Bytes) { ++finishedConsuming; });
  EXPECT_EQ(started, 10);
  EXPECT_EQ(finishedConsuming, 10);
  EXPECT_LE(mostRunning, FileRangeCopy::kReadsInFlight);
  EXPECT_FALSE(startedTooEarly);
}

TEST(FileRangeCopyTest, AReadOfTheWrongLengthFailsTheCopyAndStopsTheOtherReads) {
  // The 12 MiB make three chunks, and the middle one comes back as 4,194,303 or 4,194,305 bytes.
  // Too short and too long must end in the same failure.
  for (const std::int64_t change : {-1, 1}) {
    std::atomic<int> running = 0;
    const std::string ending = endingOf([&] {
      FileRangeCopy::copy(
          {{0, 12 * kMiB}},
          [&](std::int64_t offset, std::int64_t length, std::stop_token stop) {
            ++running;
            if (offset == 4 * kMiB) {
              --running;
              return pattern(offset, length + change);
            }
            // The other reads only end when the copy asks them to.
            untilStopped(stop);
            --running;
            return Bytes();
          },
          [&](std::int64_t, Bytes) { ADD_FAILURE() << "nothing is complete"; });
    });
    EXPECT_EQ(ending, "503 The download ended before the file was complete.") << change;
    // A blocked read lowers `running` only after its release, so zero shows that the copy waited
    // for the reads it stopped. They use this test's locals by reference and must not outlive
    // them.
    EXPECT_EQ(running, 0) << "the copy returned while a read still ran";
  }
}

TEST(FileRangeCopyTest, TheFirstFailureOfAReadOrAConsumeIsThrown) {
  const std::string readFailure = endingOf([&] {
    FileRangeCopy::copy(
        {{0, 2}},
        [](std::int64_t, std::int64_t, std::stop_token) -> Bytes {
          throw KessaFailure(KessaFailure::kNotFound, "The item does not exist.");
        },
        [](std::int64_t, Bytes) {});
  });
  EXPECT_EQ(readFailure, "404 The item does not exist.");

  std::atomic<int> reads = 0;
  const std::string consumeFailure = endingOf([&] {
    // The first consume throws, so no chunk is ever finished to make room for another read. Of
    // these five one-byte ranges, at most the first batch in flight is read.
    FileRangeCopy::copy(
        {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}},
        [&](std::int64_t offset, std::int64_t length, std::stop_token) {
          ++reads;
          return pattern(offset, length);
        },
        [](std::int64_t, Bytes) { throw std::system_error(ENOSPC, std::generic_category()); });
  });
  EXPECT_EQ(consumeFailure, "errno ENOSPC");
  // Reads still waiting to start when the copy failed may never start.
  EXPECT_LE(reads, FileRangeCopy::kReadsInFlight) << "no read starts after a failed consume";
}

TEST(FileRangeCopyTest, CancellingTheCopyStopsItsReads) {
  std::stop_source cancel;
  std::atomic<int> waiting = 0;
  std::thread canceller([&] {
    // If the reads do not all start, the failure is recorded and the stop is still requested, so
    // the copy can end.
    EXPECT_TRUE(testing::eventually([&] { return waiting == FileRangeCopy::kReadsInFlight; }))
        << "the reads never all started";
    cancel.request_stop();
  });
  const std::string ending = endingOf([&] {
    FileRangeCopy::copy(
        {{0, 40 * kMiB}},
        [&](std::int64_t, std::int64_t, std::stop_token stop) -> Bytes {
          ++waiting;
          untilStopped(stop);
          throw Cancelled();
        },
        [](std::int64_t, Bytes) { ADD_FAILURE() << "nothing was read"; }, cancel.get_token());
  });
  // endingOf has turned the exception into text, so the join is reached; destroying a std::thread
  // that is still joinable would terminate the program.
  canceller.join();
  EXPECT_EQ(ending, "cancelled");
}

}  // namespace
}  // namespace kessa
