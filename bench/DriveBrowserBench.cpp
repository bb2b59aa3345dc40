// The drive browser's listing and sorting of a large folder, beside what it cannot avoid, in the
// same run (the scrolling half belongs with the views).
//
// Workloads, over a folder of 10,000 files at the service double whose names mix digits, letter
// case and accents, fixed by the entry's number:
//   BrowserListing/10000: DriveBrowser::load(clear: true, refresh: false) over the real model
//     until files is applied, then the first read of visible (filtered, with the collation keys
//     made and sorted by name).
//   BareListing/10000: the same "list" request by a bare KessaClient, then std::sort of the
//     names by byte comparison. Printed: the browser's ratio to it (aim: at most 1.5).
//   Resort/Size and Resort/Name: visible after switching the sort key to it (aim: each at most
//     20 ms); VisibleAgain: a second read of visible with nothing changed (aim: at most 1 us).
// The check: every listing holds 10,000 entries and visible keeps all of them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "VarnexKessa/browser/DriveBrowser.h"
#include "bench/BenchProgram.h"
#include "bench/ModelServicesRig.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;

constexpr int kEntries = 10000;
constexpr const char* kFolder = "/Big";

class NoChooser final : public FileChooser {
 public:
  void chooseImport(Done done) override { done(std::nullopt); }
  void chooseDirectory(DirectoryRequest, DirectoryDone done) override { done(std::nullopt); }
};

// The model over the service double, connected, with the browser showing the big folder.
struct Rig : ModelServicesRig {
  NoChooser chooser;
  std::string drive;
  std::unique_ptr<KessaModel> model;
  std::unique_ptr<DriveBrowser> browser;

  // The name of entry `index`: mixed digits, case and accents, in no sorted order.
  static std::string nameOf(int index) {
    static constexpr std::array<const char*, 6> kStems = {
        "file", "Photo", "\xC3\xA9t\xC3\xA9", "\xC3\x84rger", "zebra", "Report"};
    static constexpr std::array<const char*, 4> kTypes = {".txt", ".jpg", ".PDF", ""};
    const int scrambled = (index * 7919) % kEntries;
    return std::string(kStems[scrambled % kStems.size()]) + " " + std::to_string(scrambled) +
           kTypes[scrambled % kTypes.size()];
  }

  Rig() {
    drive = service.model().addDrive("Work");
    service.model().addFolder(drive, kFolder);
    for (int index = 0; index < kEntries; ++index) {
      service.model().addFile(drive, std::string(kFolder) + "/" + nameOf(index),
                              kessa::bytesOf("x"));
    }
    model = connectedModel();
    browser = std::make_unique<DriveBrowser>(*model, settings, executor, workers, chooser);
    model->catalog.selectedDrive.set(drive);
    browser->state.directory.set(kFolder);
    if (!executor.runUntil([&] { return browser->runningForTesting() == 0; }, 60)) {
      kessa::failBenchmark("the first listing did not end");
    }
  }
  ~Rig() {
    browser.reset();
    model.reset();
  }
};

Rig& rig() {
  static Rig made;
  return made;
}

void BrowserListing(benchmark::State& state) {
  Rig& r = rig();
  r.browser->state.setSort("Name");
  for (auto _ : state) {
    r.run(r.browser->load(true, false));
    if (r.browser->state.visible().size() != static_cast<std::size_t>(kEntries)) {
      state.SkipWithError("the listing lost entries");
      break;
    }
  }
}

void BareListing(benchmark::State& state) {
  Rig& r = rig();
  std::unique_ptr<kessa::KessaClient> client = r.bareClient();
  for (auto _ : state) {
    std::vector<kessa::FileEntry> listed = client->files(r.drive, kFolder, "", false);
    std::sort(listed.begin(), listed.end(),
              [](const kessa::FileEntry& a, const kessa::FileEntry& b) { return a.path < b.path; });
    if (listed.size() != static_cast<std::size_t>(kEntries)) {
      state.SkipWithError("the listing lost entries");
      break;
    }
  }
}

// Switches to the other key and back to `key`, timing only the read of visible after `key` (the
// settings' durable writes are not timed).
void resortTo(benchmark::State& state, const char* key, const char* other) {
  Rig& r = rig();
  for (auto _ : state) {
    state.PauseTiming();
    r.browser->state.setSort(other);
    r.browser->state.visible();
    r.browser->state.setSort(key);
    state.ResumeTiming();
    benchmark::DoNotOptimize(r.browser->state.visible().data());
  }
}
void ResortSize(benchmark::State& state) { resortTo(state, "Size", "Name"); }
void ResortName(benchmark::State& state) { resortTo(state, "Name", "Size"); }

void VisibleAgain(benchmark::State& state) {
  Rig& r = rig();
  r.browser->state.visible();
  for (auto _ : state) benchmark::DoNotOptimize(r.browser->state.visible().data());
}

void registerAll() {
  for (auto* bench :
       {benchmark::RegisterBenchmark("BrowserListing", kessa::stickyFailures<BrowserListing>),
        benchmark::RegisterBenchmark("BareListing", kessa::stickyFailures<BareListing>)}) {
    bench->Arg(kEntries)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true);
  }
  for (auto* bench :
       {benchmark::RegisterBenchmark("Resort/Size", kessa::stickyFailures<ResortSize>),
        benchmark::RegisterBenchmark("Resort/Name", kessa::stickyFailures<ResortName>)}) {
    // A fixed count: each switch also stores the setting durably, outside the timed part.
    bench->Unit(benchmark::kMillisecond)
        ->Iterations(10)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true);
  }
  benchmark::RegisterBenchmark("VisibleAgain", kessa::stickyFailures<VisibleAgain>)
      ->Unit(benchmark::kNanosecond)
      ->Repetitions(3)
      ->ReportAggregatesOnly(true);
}

void report(kessa::RatioReporter& reporter) {
  reporter.printRatio("browser listing / bare list and byte sort, 10000 entries",
                      "BrowserListing/10000/min_time:1.000/repeats:3/real_time_median",
                      "BareListing/10000/min_time:1.000/repeats:3/real_time_median",
                      kessa::Aim::atMost(1.5));
  for (const char* key : {"Size", "Name"}) {
    reporter.printTime(std::string("visible after switching the sort key to ") + key + " (ms)",
                       std::string("Resort/") + key + "/iterations:10/repeats:3_median", 1e3,
                       kessa::Aim::atMost(20));
  }
  reporter.printTime("visible read again with nothing changed (us)",
                     "VisibleAgain/repeats:3_median", 1e6, kessa::Aim::atMost(1));
}

}  // namespace
}  // namespace varnex

namespace kessa {
BenchProgram benchProgram() {
  return {.setUp = [] { varnex::registerAll(); }, .report = varnex::report};
}
}  // namespace kessa
