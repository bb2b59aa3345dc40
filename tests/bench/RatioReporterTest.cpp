// The benchmark programs' reporting helpers, run in a child with the real benchmark library.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include "bench/RatioReporter.h"
#include "tests/support/ChildProcess.h"

namespace kessa {
namespace {

int runs = 0;

// Fails its first run only, as a workload does when the machine's load refuses it once.
void FailsItsFirstRun(benchmark::State& state) {
  if (runs++ == 0) state.SkipWithError("refused once");
  for (auto _ : state) benchmark::DoNotOptimize(runs);
}

KESSA_BENCHMARK(FailsItsFirstRun)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

// Google Benchmark 1.7.1 crashed aggregating a first failed repetition with two passing ones;
// with sticky failures the later runs fail too and the program ends normally.
TEST(RatioReporterTest, AWorkloadThatFailedOnceFailsInEveryLaterRun) {
  testing::ChildProcess child([] {
    char name[] = "bench";
    char* arguments[] = {name, nullptr};
    int count = 1;
    benchmark::Initialize(&count, arguments);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return runs == 1 ? 0 : 1;
  });
  EXPECT_EQ(child.wait(), 0) << "the workload ran again after failing, or the library crashed";
}

}  // namespace
}  // namespace kessa
