// The benchmark programs' reporting helpers, run in a child with the real benchmark library.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/RatioReporter.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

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

// Every figure's line carries its aim, and " MISSED" when it misses; a measured run that failed
// misses its aim as "failed". A miss does not fail the program, which ends with the count.
TEST(RatioReporterTest, FiguresPrintTheirAimsAndTheMissesWithoutFailing) {
  testing::TemporaryDirectory folder;
  const std::filesystem::path output = folder / "output.txt";
  testing::ChildProcess child([&] {
    if (std::freopen(output.c_str(), "w", stdout) == nullptr) return 2;
    char name[] = "bench";
    char filter[] = "--benchmark_filter=FailsItsFirstRun";
    char* arguments[] = {name, filter, nullptr};
    int count = 2;
    benchmark::Initialize(&count, arguments);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printFigure("ratio within", 1.25, Aim::atMost(1.5));
    reporter.printFigure("ratio past", 2, Aim::atMost(1.5));
    reporter.printFigure("rate short", 400, Aim::atLeast(500));
    reporter.printFigure("shown", 3, Aim::none());
    reporter.printRatio("failed workload", "FailsItsFirstRun/iterations:1/repeats:3_median",
                        "FailsItsFirstRun/iterations:1/repeats:3_median", Aim::atMost(1));
    reporter.printWon("won", "won (the baseline could not do it)", Aim::atMost(1));
    const int status = reporter.finish();
    benchmark::Shutdown();
    std::fflush(stdout);
    return status;
  });
  ASSERT_EQ(child.wait(), 0);
  const std::string text = testing::readFile(output);
  for (const char* line :
       {"ratio within: 1.25 (aim: at most 1.5)\n", "ratio past: 2 (aim: at most 1.5) MISSED\n",
        "rate short: 400 (aim: at least 500) MISSED\n", "shown: 3 (no aim)\n",
        "ratio failed workload: failed (aim: at most 1) MISSED\n",
        "won: won (the baseline could not do it) (aim: at most 1)\n",
        "aims: 2 met, 3 MISSED, 1 figures without an aim\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in:\n" << text;
  }
}

}  // namespace
}  // namespace kessa
