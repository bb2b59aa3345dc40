// The console table of Google Benchmark, keeping each run's real time per iteration so that a
// benchmark program can print its ratios against baselines measured in the same run, and the
// main() that every such program shares. One reporter per program run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kessa {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // `numerator`'s time over `denominator`'s; none when either did not run or failed.
  std::optional<double> ratio(const std::string& numerator, const std::string& denominator) const {
    const auto top = times_.find(numerator);
    const auto bottom = times_.find(denominator);
    if (top == times_.end() || bottom == times_.end()) return std::nullopt;
    return top->second / bottom->second;
  }

 private:
  std::map<std::string, double> times_;
};

// Runs the benchmarks the command line selects, then `printRatios` with what they measured.
inline int runWithRatios(int argc, char** argv,
                         const std::function<void(const RatioReporter&)>& printRatios) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRatios(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace kessa
