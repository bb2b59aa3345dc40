#include "KessaCore/transfers/FileRangeCopy.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <optional>
#include <variant>

#include "KessaCore/records/KessaFailure.h"
#include "platform/Cancelled.h"
#include "platform/Mutex.h"
#include "platform/TaskGroup.h"

namespace kessa {
namespace {

struct Chunk {
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// Walks the chunks of a list of ranges.
class ChunkCursor {
 public:
  explicit ChunkCursor(const std::vector<FileRangeCopy::Range>& ranges) : ranges_(ranges) {}

  std::optional<Chunk> next() {
    while (index_ < ranges_.size()) {
      const FileRangeCopy::Range& range = ranges_[index_];
      const std::int64_t start = inRange_ ? nextOffset_ : range.lower;
      if (start >= range.upper) {
        ++index_;
        inRange_ = false;
        continue;
      }
      const std::int64_t end = start + std::min(range.upper - start, FileRangeCopy::kChunkBytes);
      inRange_ = true;
      nextOffset_ = end;
      return Chunk{start, end};
    }
    return std::nullopt;
  }

 private:
  const std::vector<FileRangeCopy::Range>& ranges_;
  std::size_t index_ = 0;
  bool inRange_ = false;  // nextOffset_ continues the current range
  std::int64_t nextOffset_ = 0;
};

// Chunk reads that have finished, in the order they finished.
class FinishedReads {
 public:
  struct Finished {
    std::int64_t offset = 0;
    std::variant<Bytes, std::exception_ptr> outcome;
  };

  void post(Finished finished) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    finished_.push_back(std::move(finished));
    posted_.notify_one();
  }

  // The next finished read; throws Cancelled when `stop` asks to stop first.
  Finished take(std::stop_token stop) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    if (!lock.wait(posted_, stop, [this]() REQUIRES(mutex_) { return !finished_.empty(); })) {
      throw Cancelled();
    }
    Finished next = std::move(finished_.front());
    finished_.pop_front();
    return next;
  }

 private:
  Mutex mutex_;
  std::condition_variable_any posted_;
  std::deque<Finished> finished_ GUARDED_BY(mutex_);
};

Bytes readChunk(const FileRangeCopy::Read& read, const Chunk& chunk, std::stop_token stop) {
  Cancelled::check(stop);
  Bytes bytes = read(chunk.start, chunk.end - chunk.start, stop);
  if (static_cast<std::int64_t>(bytes.size()) != chunk.end - chunk.start) {
    throw KessaFailure(KessaFailure::kUnavailable,
                       "The download ended before the file was complete.");
  }
  return bytes;
}

}  // namespace

void FileRangeCopy::copy(const std::vector<Range>& ranges, const Read& read, const Consume& consume,
                         std::stop_token stop) {
  ChunkCursor chunks(ranges);
  // A lone chunk (every small file) is read on this thread: nothing runs beside it, and a
  // thread of its own would cost more than the read.
  ChunkCursor ahead(ranges);
  if (const std::optional<Chunk> only = ahead.next(); only && !ahead.next()) {
    Bytes bytes = readChunk(read, *only, stop);
    Cancelled::check(stop);
    consume(only->start, std::move(bytes));
    return;
  }
  FinishedReads finished;
  // Declared after what its tasks use: leaving this function, by return or by a failure, asks
  // every read still running to stop and waits for it.
  TaskGroup reads;
  int running = 0;
  const auto startNext = [&] {
    const std::optional<Chunk> chunk = chunks.next();
    if (!chunk) return;
    reads.start([&read, &finished, chunk = *chunk](std::stop_token token) {
      try {
        finished.post({chunk.start, readChunk(read, chunk, token)});
      } catch (...) {
        finished.post({chunk.start, std::current_exception()});
      }
    });
    ++running;
  };

  for (int started = 0; started < kReadsInFlight; ++started) startNext();
  while (running > 0) {
    FinishedReads::Finished next = finished.take(stop);
    --running;
    if (auto* failure = std::get_if<std::exception_ptr>(&next.outcome)) {
      std::rethrow_exception(*failure);
    }
    Cancelled::check(stop);
    consume(next.offset, std::move(std::get<Bytes>(next.outcome)));
    startNext();
  }
}

}  // namespace kessa
