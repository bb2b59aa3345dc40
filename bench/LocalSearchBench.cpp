// Local search over a tree of 200,000 entries (400 folders of 499 files, names "report <n>.txt"
// and "notes <n>.md" alternating, modification times from a fixed seed), beside what it cannot
// avoid, in the same run.
//
// Workloads:
//   Refresh: a new FolderWalkIndex over the tree, its refresh and the first 40 rows of "report";
//   BareWalk: a recursive opendir/readdir with one lstat of every entry of the same tree, the
//     least a refresh must do (aim: Refresh within 1.3 of it).
//   IndexQuery: find("report 1", 40) on the built index; LinearScan: the same question asked of
//     the same names kept in walk order, folding each name and keeping the 40 newest matches
//     (aim: IndexQuery at least 5 times faster). The index stops at its 40th match, so a common
//     query is its best case; IndexQueryRare and LinearScanRare ask "report 199598" (one match),
//     where the index reads every name it holds.
// The check: every refresh walks 200,000 entries and every answer has 40 rows.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "VarnexKessa/search/FolderWalkIndex.h"
#include "VarnexKessa/search/NameFold.h"
#include "bench/BenchProgram.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 400;
constexpr int kFilesPerFolder = 499;
constexpr std::size_t kEntries = kFolders * (kFilesPerFolder + 1);

// Made once; a static, so that its folder goes when the program ends.
struct Tree {
  Tree();
  kessa::testing::TemporaryDirectory folder;
  fs::path root = folder / "home";
  // The names and times in walk order, for the linear scan.
  std::vector<std::pair<std::string, std::int64_t>> names;
};

Tree& tree() {
  static Tree made;
  return made;
}

Tree::Tree() {
  {
    Tree* tree = this;
    std::mt19937_64 random(44);
    for (int f = 0; f < kFolders; ++f) {
      const fs::path folder = tree->root / ("folder " + std::to_string(f));
      fs::create_directories(folder);
      tree->names.emplace_back(folder.filename().string(), 0);
      for (int i = 0; i < kFilesPerFolder; ++i) {
        const int n = f * kFilesPerFolder + i;
        const std::string name =
            (n % 2 ? "notes " + std::to_string(n) + ".md" : "report " + std::to_string(n) + ".txt");
        const fs::path path = folder / name;
        const int descriptor = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (descriptor < 0) kessa::failBenchmark("cannot make " + path.string());
        const std::int64_t seconds =
            1'600'000'000 + static_cast<std::int64_t>(random() % 100'000'000);
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ::futimens(descriptor, times);
        ::close(descriptor);
        tree->names.emplace_back(name, seconds * 1'000'000'000);
      }
    }
  }
}

FolderWalkIndex::Options options() {
  FolderWalkIndex::Options options;
  options.roots = {tree().root};
  // The bench measures the walk, not the machine's speed against the time bound.
  options.maximumSeconds = 600;
  return options;
}

void Refresh(benchmark::State& state) {
  for (auto _ : state) {
    FolderWalkIndex index(options());
    index.refresh();
    const auto rows = index.find("report", 40);
    if (rows.size() != 40 || index.lastWalk().entries != kEntries) {
      kessa::failBenchmark("refresh walked " + std::to_string(index.lastWalk().entries));
    }
  }
}

std::size_t bareWalk(const std::string& folder) {
  std::size_t count = 0;
  DIR* stream = ::opendir(folder.c_str());
  if (stream == nullptr) return 0;
  while (const dirent* item = ::readdir(stream)) {
    if (item->d_name[0] == '.') continue;
    const std::string path = folder + "/" + item->d_name;
    struct stat facts {};
    if (::lstat(path.c_str(), &facts) != 0) continue;
    ++count;
    if (S_ISDIR(facts.st_mode)) count += bareWalk(path);
  }
  ::closedir(stream);
  return count;
}

void BareWalk(benchmark::State& state) {
  for (auto _ : state) {
    if (bareWalk(tree().root.string()) != kEntries) kessa::failBenchmark("bare walk count");
  }
}

FolderWalkIndex& builtIndex() {
  static FolderWalkIndex built(options());
  static FolderWalkIndex* index = [] {
    built.refresh();
    return &built;
  }();
  return *index;
}

void askIndex(benchmark::State& state, const char* query, std::size_t expected) {
  FolderWalkIndex& index = builtIndex();
  for (auto _ : state) {
    if (index.find(query, 40).size() != expected) kessa::failBenchmark("index query");
  }
}

void scanNames(benchmark::State& state, const char* question, std::size_t expected) {
  const auto& names = tree().names;
  for (auto _ : state) {
    const std::string query = NameFold::of(question);
    std::vector<std::int64_t> matches;
    for (const auto& [name, changed] : names) {
      if (NameFold::of(name).find(query) != std::string::npos) matches.push_back(changed);
    }
    const std::size_t kept = std::min<std::size_t>(40, matches.size());
    std::partial_sort(matches.begin(), matches.begin() + static_cast<std::ptrdiff_t>(kept),
                      matches.end(), std::greater<>());
    if (kept != expected) kessa::failBenchmark("linear scan");
    benchmark::DoNotOptimize(matches.data());
  }
}

void IndexQuery(benchmark::State& state) { askIndex(state, "report 1", 40); }
void LinearScan(benchmark::State& state) { scanNames(state, "report 1", 40); }
void IndexQueryRare(benchmark::State& state) { askIndex(state, "report 199598", 1); }
void LinearScanRare(benchmark::State& state) { scanNames(state, "report 199598", 1); }

void registerAll() {
  tree();
  for (auto [name, function] :
       {std::pair{"Refresh", &Refresh}, std::pair{"BareWalk", &BareWalk},
        std::pair{"IndexQuery", &IndexQuery}, std::pair{"LinearScan", &LinearScan},
        std::pair{"IndexQueryRare", &IndexQueryRare},
        std::pair{"LinearScanRare", &LinearScanRare}}) {
    benchmark::RegisterBenchmark(name, function)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(0.5)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true);
  }
}

void report(kessa::RatioReporter& reporter) {
  const auto name = [](const char* workload) {
    return std::string(workload) + "/min_time:0.500/repeats:3/real_time_median";
  };
  reporter.printRatio("refresh and first 40 rows / bare walk with lstat", name("Refresh"),
                      name("BareWalk"), kessa::Aim::atMost(1.3));
  reporter.printRatio("linear scan / index query", name("LinearScan"), name("IndexQuery"),
                      kessa::Aim::atLeast(5));
  reporter.printRatio("linear scan / index query, one match", name("LinearScanRare"),
                      name("IndexQueryRare"), kessa::Aim::atLeast(5));
}

}  // namespace
}  // namespace varnex

namespace kessa {
BenchProgram benchProgram() {
  return {.setUp = [] { varnex::registerAll(); }, .report = varnex::report};
}
}  // namespace kessa
