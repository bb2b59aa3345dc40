// An uncontended request-scheduler acquire/release pair against an uncontended std::mutex
// lock/unlock pair, measured in one run.
//
// Workloads (one thread):
//   scheduler  acquire(false) then release(false) on a scheduler of its own
//   mutex      lock() then unlock() of a std::mutex
// The scheduler's counters are checked back at zero after the run. The ratio printed is time per
// scheduler pair over time per mutex pair.
#include <benchmark/benchmark.h>

#include <mutex>
#include <stop_token>

#include "KessaCore/network/RequestScheduler.h"
#include "bench/BenchProgram.h"
#include "bench/RatioReporter.h"

namespace {

void schedulerPair(benchmark::State& state) {
  kessa::RequestScheduler scheduler;
  std::stop_token never;
  for (auto _ : state) {
    scheduler.acquire(false, never);
    scheduler.release(false);
  }
  if (scheduler.counts().active != 0) state.SkipWithError("unbalanced counters");
}

void mutexPair(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    benchmark::ClobberMemory();
    mutex.unlock();
  }
}

void prepare() {
  benchmark::RegisterBenchmark("scheduler", schedulerPair);
  benchmark::RegisterBenchmark("mutex", mutexPair);
}

void report(kessa::RatioReporter& reporter) {
  reporter.printRatio("Scheduler/Mutex, uncontended pair", "scheduler", "mutex",
                      kessa::Aim::none());
}

}  // namespace

kessa::BenchProgram kessa::benchProgram() {
  return {.interleaved = false, .setUp = prepare, .report = report};
}
