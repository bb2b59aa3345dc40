// Ordering the launcher's file rows against a plain stable sort of the same rows with the same
// ICU comparison, measured in one run.
//
// Workloads (one thread, 2,000 rows of titles drawn with seed 7: words, numbers, capitals and
// accented letters, a quarter beginning with the query "re"):
//   launcher  LauncherPresenter::orderFileRows: the prefix rule, the file manager's order, the cut
//   sort      std::stable_sort by LauncherText::compare alone, then the same cut
// Each pass checks that it kept 80 rows and that the launcher's first row begins with "re". The
// ratio printed is time per launcher ordering over time per plain sort (aim: within 1.5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "VarnexKessa/launcher/LauncherPresenter.h"
#include "VarnexKessa/launcher/LauncherText.h"
#include "bench/BenchProgram.h"
#include "bench/RatioReporter.h"

namespace {

std::vector<varnex::SearchResult> rows() {
  static const char* words[] = {"report", "Résumé", "photo", "Notes",  "éclair",
                                "budget", "Review", "plan",  "Énigme", "archive"};
  std::mt19937 random(7);
  std::vector<varnex::SearchResult> made;
  for (int i = 0; i < 2000; ++i) {
    const std::string title =
        std::string(words[random() % 10]) + " " + std::to_string(random() % 500) + ".txt";
    made.push_back(varnex::SearchResult{.id = "local:" + std::to_string(i),
                                        .title = title,
                                        .subtitle = "",
                                        .kind = "Document",
                                        .target = varnex::SearchResult::Local{"/" + title},
                                        .pending = false});
  }
  return made;
}

void launcherOrder(benchmark::State& state) {
  const std::vector<varnex::SearchResult> input = rows();
  for (auto _ : state) {
    std::vector<varnex::SearchResult> ordered =
        varnex::LauncherPresenter::orderFileRows(input, "re");
    if (ordered.size() != varnex::LauncherPresenter::kMostFileRows ||
        !varnex::LauncherText::startsWithLowered(ordered.front().title, "re"))
      state.SkipWithError("wrong order");
    benchmark::DoNotOptimize(ordered.data());
  }
}

void plainSort(benchmark::State& state) {
  const std::vector<varnex::SearchResult> input = rows();
  for (auto _ : state) {
    std::vector<varnex::SearchResult> ordered = input;
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
      return varnex::LauncherText::compare(a.title, b.title) < 0;
    });
    ordered.resize(varnex::LauncherPresenter::kMostFileRows);
    if (ordered.size() != varnex::LauncherPresenter::kMostFileRows)
      state.SkipWithError("wrong cut");
    benchmark::DoNotOptimize(ordered.data());
  }
}

void prepare() {
  benchmark::RegisterBenchmark("launcher", launcherOrder);
  benchmark::RegisterBenchmark("sort", plainSort);
}

void report(kessa::RatioReporter& reporter) {
  reporter.printRatio("Launcher/StableSort, 2,000 rows", "launcher", "sort",
                      kessa::Aim::atMost(1.5));
}

}  // namespace

kessa::BenchProgram kessa::benchProgram() {
  return {.interleaved = false, .setUp = prepare, .report = report};
}
