// The console reporter of Google Benchmark, keeping each run's real time per iteration so that a
// program can print its ratios against baselines measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace kessa::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
        seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
  }

  // Prints "label: x.xx× baseline" for two runs that both took place; nothing otherwise.
  void printRatio(const std::string& label, const std::string& measured,
                  const std::string& baseline) const {
    auto found = seconds_.find(measured);
    auto base = seconds_.find(baseline);
    if (found == seconds_.end() || base == seconds_.end() || base->second <= 0) return;
    std::printf("%-52s %8.2fx  (%s)\n", label.c_str(), found->second / base->second,
                baseline.c_str());
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace kessa::bench
