// The console report of a benchmark program that also keeps each run's time, so that the program
// can print its ratios against the baseline measured in the same run. One thread.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace kessa {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Aggregates of repeated runs keep their own names ("<name>_median").
      if (!run.error_occurred) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints "ratio <label>: <time of measured / time of baseline>", or nothing when either was
  // not run (a filter left it out).
  void printRatio(const std::string& label, const std::string& measured,
                  const std::string& baseline) const {
    const auto top = times_.find(measured);
    const auto bottom = times_.find(baseline);
    if (top == times_.end() || bottom == times_.end()) return;
    std::printf("ratio %s: %.2f\n", label.c_str(), top->second / bottom->second);
  }

  // Prints "<label>: <(time of measured - time of baseline) / count>" in the runs' time unit,
  // or nothing when either was not run.
  void printDifference(const std::string& label, const std::string& measured,
                       const std::string& baseline, double count) const {
    const auto top = times_.find(measured);
    const auto bottom = times_.find(baseline);
    if (top == times_.end() || bottom == times_.end()) return;
    std::printf("%s: %.3f\n", label.c_str(), (top->second - bottom->second) / count);
  }

 private:
  std::map<std::string, double> times_;
};

// Initialises Google Benchmark with the repetitions of all workloads interleaved at random, so a
// change in the machine's load touches a workload and its baseline alike. Arguments given on the
// command line come after, so they can still override it.
inline void initializeInterleaved(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  arguments.insert(arguments.begin() + 1, interleave);
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
}

}  // namespace kessa
