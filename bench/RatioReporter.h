// The console report of a benchmark program that also keeps each run's time, so that the program
// can print its ratios against the baseline measured in the same run, and the digests of the
// bytes each workload moved, so that a fast wrong path cannot pass. One thread.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench/Aim.h"
#include "platform/Bytes.h"
#include "platform/Mutex.h"
#include "platform/Sha256.h"

namespace kessa {

// The digests of the bytes each workload moved in one pass, by workload. Every pass of a
// workload must move the same bytes; a pass that does not is remembered as a mismatch. Safe for
// concurrent use.
class MovedBytes {
 public:
  static MovedBytes& shared() {
    static MovedBytes book;
    return book;
  }

  void record(const std::string& workload, const std::string& digest) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    auto [known, added] = digests_.try_emplace(workload, digest);
    if (!added && known->second != digest) mismatched_.insert(workload);
  }
  std::map<std::string, std::string> digests() const EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return digests_;
  }
  std::set<std::string> mismatched() const EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return mismatched_;
  }

 private:
  mutable Mutex mutex_;
  std::map<std::string, std::string> digests_ GUARDED_BY(mutex_);
  std::set<std::string> mismatched_ GUARDED_BY(mutex_);
};

// Hashes what one pass of a workload moved, with the benchmark's timer paused meanwhile, and
// records it at the end of the pass. One thread.
class PassDigest {
 public:
  PassDigest(benchmark::State& state, std::string workload)
      : state_(state), workload_(std::move(workload)) {}
  void add(ByteView bytes) {
    state_.PauseTiming();
    digest_.update(bytes);
    state_.ResumeTiming();
  }
  // Records the digest; the object must not be used afterwards.
  void finish() { MovedBytes::shared().record(workload_, digest_.finishHex()); }

 private:
  benchmark::State& state_;
  std::string workload_;
  Sha256 digest_;
};

// The digest of the first pass of one run: next() hands it out once (later passes get none), and
// it is recorded when the run ends. One thread.
class FirstPass {
 public:
  FirstPass(benchmark::State& state, std::string workload) : digest_(state, std::move(workload)) {}
  ~FirstPass() {
    if (taken_) digest_.finish();
  }
  FirstPass(const FirstPass&) = delete;
  FirstPass& operator=(const FirstPass&) = delete;

  PassDigest* next() {
    if (taken_) return nullptr;
    taken_ = true;
    return &digest_;
  }

 private:
  PassDigest digest_;
  bool taken_ = false;
};

// The console report, then the program's figures: each a ratio of two runs (or a difference, a
// time, a figure the program worked out) printed on one line with its aim, as
//   ratio <label>: <figure> (aim: at most <bound>)
// and " MISSED" at its end when the figure misses its aim. A measured run that failed misses its
// aim too ("failed" stands for the figure). scripts/bench reads these lines. A missed aim does not
// fail the program: finish() says how many missed. One thread.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal: a log or scripts/bench reads plain lines.
  RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) != 0 ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Aggregates of repeated runs keep their own names ("<name>_median").
      if (run.error_occurred) {
        failedRuns_.insert(run.benchmark_name());
      } else {
        const double seconds = 1 / benchmark::GetTimeUnitMultiplier(run.time_unit);
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        cpuTimes_[run.benchmark_name()] = run.GetAdjustedCPUTime();
        seconds_[run.benchmark_name()] = run.GetAdjustedRealTime() * seconds;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Whether run `name` ended without an error.
  bool ran(const std::string& name) const { return times_.count(name) != 0; }
  // The time of run `name` in seconds; none when it was not run or failed.
  std::optional<double> seconds(const std::string& name) const {
    const auto found = seconds_.find(name);
    if (found == seconds_.end()) return std::nullopt;
    return found->second;
  }

  // Prints "ratio <label>: <time of measured / time of baseline>" with `aim`; nothing when
  // `measured` was not run (a filter left it out), "failed" when it failed. A measured run without
  // its baseline (never run, failed, or misnamed) is reported and fails the program.
  void printRatio(const std::string& label, const std::string& measured,
                  const std::string& baseline, const Aim& aim) {
    const std::optional<std::pair<double, double>> pair =
        pairOf(times_, "ratio " + label, measured, baseline, aim);
    if (pair) printFigure("ratio " + label, pair->first / pair->second, aim);
  }

  // Prints "ratio <label>: <time of measured / (scale × time of baseline)>" with `aim`, as
  // printRatio does: for a baseline that does a `scale`th of the measured work.
  void printRatioScaled(const std::string& label, const std::string& measured,
                        const std::string& baseline, double scale, const Aim& aim) {
    const std::optional<std::pair<double, double>> pair =
        pairOf(times_, "ratio " + label, measured, baseline, aim);
    if (pair) printFigure("ratio " + label, pair->first / (scale * pair->second), aim);
  }

  // Prints "<label>: <(time of measured - time of baseline) / count>" in the runs' time unit, with
  // `aim`; nothing when `measured` was not run, and a failure when its baseline is missing.
  void printDifference(const std::string& label, const std::string& measured,
                       const std::string& baseline, double count, const Aim& aim) {
    const std::optional<std::pair<double, double>> pair =
        pairOf(times_, label, measured, baseline, aim);
    if (pair) printFigure(label, (pair->first - pair->second) / count, aim);
  }
  // The same of the runs' CPU time of the benchmark's own thread.
  void printCpuDifference(const std::string& label, const std::string& measured,
                          const std::string& baseline, double count, const Aim& aim) {
    const std::optional<std::pair<double, double>> pair =
        pairOf(cpuTimes_, label, measured, baseline, aim);
    if (pair) printFigure(label, (pair->first - pair->second) / count, aim);
  }

  // Prints "<label>: <time of run `measured` in seconds times `scale`>" with `aim` (scale 1e3 for
  // milliseconds); nothing when it was not run, "failed" when it failed.
  void printTime(const std::string& label, const std::string& measured, double scale,
                 const Aim& aim) {
    if (reportFailed(label, measured, aim)) return;
    const auto found = seconds_.find(measured);
    if (found != seconds_.end()) printFigure(label, found->second * scale, aim);
  }

  // Prints "<label>: <figure>" with `aim`, for a figure the program worked out itself.
  void printFigure(const std::string& label, double figure, const Aim& aim) {
    char text[64];
    std::snprintf(text, sizeof text, figure >= 1000 || figure <= -1000 ? "%.0f" : "%.3g", figure);
    printLine(label, text, aim, !aim.met(figure));
  }
  // Prints "<label>: <outcome>" with `aim`, met: for a workload the baseline could not do at all.
  void printWon(const std::string& label, const std::string& outcome, const Aim& aim) {
    printLine(label, outcome, aim, false);
  }

  // Fails the program when workload `measured` and workload `baseline` both recorded digests
  // and they differ: the two were meant to move the same bytes.
  void requireSameBytes(const std::string& measured, const std::string& baseline) {
    const std::map<std::string, std::string> digests = MovedBytes::shared().digests();
    const auto top = digests.find(measured);
    const auto bottom = digests.find(baseline);
    if (top == digests.end() || bottom == digests.end() || top->second == bottom->second) return;
    std::printf("moved bytes differ: %s and %s\n", measured.c_str(), baseline.c_str());
    failed_ = true;
  }

  // Prints "digest <workload>: <hex>" for every workload that recorded one, fails the program for
  // a workload whose passes moved different bytes, and prints how many figures met their aims.
  // Returns the exit status.
  int finish() {
    for (const auto& [workload, digest] : MovedBytes::shared().digests()) {
      std::printf("digest %s: %s\n", workload.c_str(), digest.c_str());
    }
    for (const std::string& workload : MovedBytes::shared().mismatched()) {
      std::printf("passes of %s moved different bytes\n", workload.c_str());
      failed_ = true;
    }
    if (aimed_ + unaimed_ > 0) {
      std::printf("aims: %d met, %d MISSED, %d figures without an aim\n", aimed_ - missed_, missed_,
                  unaimed_);
    }
    return failed_ ? 1 : 0;
  }

 private:
  // The times of `measured` and `baseline` in `times`; none when `measured` was not run or failed
  // (the failure printed), or when the baseline is missing (reported; the program fails).
  std::optional<std::pair<double, double>> pairOf(const std::map<std::string, double>& times,
                                                  const std::string& label,
                                                  const std::string& measured,
                                                  const std::string& baseline, const Aim& aim) {
    if (reportFailed(label, measured, aim)) return std::nullopt;
    const auto top = times.find(measured);
    if (top == times.end()) return std::nullopt;
    const auto bottom = times.find(baseline);
    if (bottom == times.end()) {
      std::printf("missing baseline run %s for %s\n", baseline.c_str(), label.c_str());
      failed_ = true;
      return std::nullopt;
    }
    return std::pair{top->second, bottom->second};
  }
  // Prints the figure of a failed `measured` run as "failed"; whether it failed.
  bool reportFailed(const std::string& label, const std::string& measured, const Aim& aim) {
    // A repeated workload that failed has no aggregate: its runs carry the name without the
    // aggregate's suffix.
    const std::size_t suffix = measured.rfind('_');
    const bool aggregate =
        suffix != std::string::npos &&
        std::set<std::string>{"median", "mean", "stddev", "cv"}.count(measured.substr(suffix + 1));
    if (failedRuns_.count(measured) == 0 &&
        !(aggregate && failedRuns_.count(measured.substr(0, suffix)) != 0)) {
      return false;
    }
    printLine(label, "failed", aim, aim.set());
    return true;
  }
  void printLine(const std::string& label, const std::string& figure, const Aim& aim, bool missed) {
    std::printf("%s: %s (%s)%s\n", label.c_str(), figure.c_str(), aim.text().c_str(),
                missed ? " MISSED" : "");
    if (!aim.set()) {
      ++unaimed_;
      return;
    }
    ++aimed_;
    if (missed) ++missed_;
  }

  std::map<std::string, double> times_;
  std::map<std::string, double> cpuTimes_;
  std::map<std::string, double> seconds_;
  std::set<std::string> failedRuns_;
  int aimed_ = 0;
  int missed_ = 0;
  int unaimed_ = 0;
  bool failed_ = false;
};

// Google Benchmark 1.7.1 aggregates a workload's repetitions through a pointer that a failed run
// leaves unset, and crashes when the first repetition failed and two later ones did not (as when
// memory pressure once refused ContentReadBench its memory window in one run only). Through
// stickyFailures, a workload that failed once fails in every later run too, so no such mix is
// ever aggregated; the failure is reported as the library reports it. One thread.
template <void (*Workload)(benchmark::State&)>
void stickyFailures(benchmark::State& state) {
  static bool failed = false;
  if (failed) {
    state.SkipWithError("an earlier run of this workload failed");
    return;
  }
  Workload(state);
  if (state.error_occurred()) failed = true;
}

}  // namespace kessa

// BENCHMARK(workload) with stickyFailures, under the workload's own name.
#define KESSA_BENCHMARK(workload) BENCHMARK(::kessa::stickyFailures<workload>)->Name(#workload)

namespace kessa {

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
