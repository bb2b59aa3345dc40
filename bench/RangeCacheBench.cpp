// Hits of the in-memory range cache against plain memcpy of the same bytes, measured in one run.
//
// Workloads (each on 1 and on 8 threads, wall-clock time):
//   hit/4096     value() of 4 KiB ranges, cycling over 1024 cached ranges (4 MiB)
//   hit/1048576  value() of 1 MiB ranges, cycling over 16 cached ranges (16 MiB)
//   memcpy/N     memcpy of the same source buffers into a buffer of the caller's own
// Every hit is checked (present, first byte as stored); a miss ends the run with an error. The
// first thread digests the bytes of its first cycle over all ranges, timer paused, and a hit and
// its memcpy must have moved the same ones. The ratio printed is time per hit over time per
// memcpy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KessaCore/caches/RangeCache.h"
#include "bench/BenchProgram.h"
#include "bench/RatioReporter.h"

namespace {

using kessa::Bytes;
using kessa::RangeCache;

constexpr std::int64_t kCacheBytes = 16 * 1024 * 1024;

struct Workload {
  std::int64_t rangeBytes;
  std::vector<Bytes> sources;
  std::unique_ptr<RangeCache> cache;

  explicit Workload(std::int64_t bytes) : rangeBytes(bytes) {
    const std::int64_t count = std::min<std::int64_t>(kCacheBytes / bytes, 1024);
    cache = std::make_unique<RangeCache>();
    for (std::int64_t i = 0; i < count; ++i) {
      Bytes bytes(static_cast<std::size_t>(rangeBytes), static_cast<std::uint8_t>(i * 37 + 11));
      cache->insert(bytes, keyOf(i), std::nullopt);
      sources.push_back(std::move(bytes));
    }
  }

  RangeCache::Key keyOf(std::int64_t index) const {
    return RangeCache::Key{"drive", "version", index * rangeBytes, rangeBytes};
  }
};

Workload& workload(std::int64_t bytes) {
  static Workload small(4096);
  static Workload large(1024 * 1024);
  return bytes == 4096 ? small : large;
}

// Digests what the first thread moves in its first cycle over the `count` ranges.
class CycleDigest {
 public:
  CycleDigest(benchmark::State& state, std::string workload, std::int64_t count)
      : digest_(state, std::move(workload)), left_(state.thread_index() == 0 ? count : 0) {}
  void add(kessa::ByteView bytes) {
    if (left_ == 0) return;
    digest_.add(bytes);
    if (--left_ == 0) digest_.finish();
  }

 private:
  kessa::PassDigest digest_;
  std::int64_t left_;
};

void cacheHit(benchmark::State& state) {
  Workload& load = workload(state.range(0));
  const auto count = static_cast<std::int64_t>(load.sources.size());
  std::int64_t index = state.thread_index();
  CycleDigest digest(state, std::to_string(state.range(0)) + "-byte ranges", count);
  for (auto _ : state) {
    const std::int64_t slot = index++ % count;
    auto bytes = load.cache->value(load.keyOf(slot));
    if (!bytes || bytes->front() != load.sources[static_cast<std::size_t>(slot)].front()) {
      state.SkipWithError("cache miss");
      break;
    }
    digest.add(*bytes);
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void plainMemcpy(benchmark::State& state) {
  Workload& load = workload(state.range(0));
  const auto count = static_cast<std::int64_t>(load.sources.size());
  Bytes target(static_cast<std::size_t>(state.range(0)));
  std::int64_t index = state.thread_index();
  CycleDigest digest(state, std::to_string(state.range(0)) + "-byte ranges by memcpy", count);
  for (auto _ : state) {
    const Bytes& source = load.sources[static_cast<std::size_t>(index++ % count)];
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
    digest.add(target);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

std::string nameOf(const char* base, std::int64_t bytes, int threads) {
  return std::string(base) + "/" + std::to_string(bytes) +
         "/real_time/threads:" + std::to_string(threads);
}

// The workloads are built before any timing, and registered for each thread count.
void prepare() {
  for (int threads : {1, 8}) {
    for (std::int64_t bytes : {std::int64_t{4096}, std::int64_t{1024 * 1024}}) {
      workload(bytes);
      benchmark::RegisterBenchmark("hit", cacheHit)->Arg(bytes)->Threads(threads)->UseRealTime();
      benchmark::RegisterBenchmark("memcpy", plainMemcpy)
          ->Arg(bytes)
          ->Threads(threads)
          ->UseRealTime();
    }
  }
}

void report(kessa::RatioReporter& reporter) {
  for (int threads : {1, 8}) {
    for (std::int64_t bytes : {std::int64_t{4096}, std::int64_t{1024 * 1024}}) {
      reporter.printRatio("Hit/Memcpy for " + std::to_string(bytes) + " bytes, " +
                              std::to_string(threads) + (threads == 1 ? " thread" : " threads"),
                          nameOf("hit", bytes, threads), nameOf("memcpy", bytes, threads),
                          kessa::Aim::atMost(2));
    }
  }
  for (const std::string bytes : {"4096", "1048576"}) {
    reporter.requireSameBytes(bytes + "-byte ranges", bytes + "-byte ranges by memcpy");
  }
}

}  // namespace

kessa::BenchProgram kessa::benchProgram() {
  return {.interleaved = false, .setUp = prepare, .report = report};
}
