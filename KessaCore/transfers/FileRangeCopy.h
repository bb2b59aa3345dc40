// Copies byte ranges of a file from a reader that may run concurrently into a consumer that
// runs on the copying thread: the ranges are cut into chunks of at most 4 MiB, up to three chunk
// reads run at once, each on a thread of its own (a copy of a single chunk reads it on the
// copying thread), and every chunk goes to the consumer with its offset as soon as its read
// finishes (so in the order the reads finish, not in offset order).
// A new read starts only after a finished chunk was consumed, so at most three chunks are held
// at once. Stateless; safe for concurrent use.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <vector>

#include "platform/Bytes.h"

namespace kessa {

class FileRangeCopy {
 public:
  static constexpr std::int64_t kChunkBytes = 4'194'304;
  static constexpr int kReadsInFlight = 3;

  // Bytes from `lower` up to, not including, `upper`; empty when `upper` is not above `lower`.
  struct Range {
    std::int64_t lower = 0;
    std::int64_t upper = 0;

    friend bool operator==(const Range&, const Range&) = default;
  };

  // Returns `length` bytes from `offset`, or throws. Called from up to kReadsInFlight threads at
  // once, each with a token that asks it to stop when the copy ends early (the copy's own
  // `stop` for a lone chunk read on the copying thread).
  using Read = std::function<Bytes(std::int64_t offset, std::int64_t length, std::stop_token)>;
  // Takes one chunk; may throw. Called on the copying thread only, one chunk at a time.
  using Consume = std::function<void(std::int64_t offset, Bytes bytes)>;

  // Reads and consumes every chunk of `ranges` in turn: chunks never span two ranges, empty
  // ranges give none, and overlapping ranges are each read in full. Returns when every chunk was
  // consumed. The first failure ends the copy and is thrown once every other read has stopped
  // and ended: what `read` or `consume` threw, KessaFailure 503 "The download ended before the
  // file was complete." for a read that returned another number of bytes than asked, Cancelled
  // when `stop` asks to stop. `read` and `consume` are not called after the copy returns.
  static void copy(const std::vector<Range>& ranges, const Read& read, const Consume& consume,
                   std::stop_token stop = {});
};

}  // namespace kessa
