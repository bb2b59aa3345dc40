// Keystroke to cloud rows in the launcher, beside the service's answers alone, in the same run.
//
// Workloads, over the service double holding 8 drives of 10,000 files each (ten folders of 1,000
// files "file-<n>.dat", n from 0 to 9,999), searched for "file-12" (111 matches in each drive):
//   LauncherCloudRows/8: the launcher in search mode, with no files of this computer, once the
//     query is set: from the end of its 160 ms wait (the clock moved past it) until the search
//     has ended and the combined rows are published (the local phase asking each drive's saved
//     changes, then the eight searches at once, each answer published and combined as it comes).
//   ParallelList/8: the same eight "list" searches sent at once by the model's client alone,
//     each on a thread of its own, until all have answered.
//   BareParallelList/8: the same through a bare KessaClient, which has no network policy and so
//     no budget shared with the app's other processes (the model's client has both).
// Printed: the launcher's ratio to the client alone (aim: within 1.3), and to the bare client.
// The check: the launcher ends with the 80 cloud rows it keeps of 888, the searches with 888.
#include <benchmark/benchmark.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "VarnexKessa/launcher/CloudSearch.h"
#include "VarnexKessa/launcher/LauncherPresenter.h"
#include "bench/BenchProgram.h"
#include "bench/ModelServicesRig.h"

namespace varnex {
namespace {

constexpr int kDrives = 8;
constexpr int kFilesPerDrive = 10000;
constexpr const char* kQuery = "file-12";
constexpr std::size_t kMatches = 111 * kDrives;

// The service double with the drives, and the model connected to it.
struct Rig : ModelServicesRig {
  std::vector<std::string> drives;
  std::unique_ptr<KessaModel> model;

  Rig() {
    for (int drive = 0; drive < kDrives; ++drive) {
      const std::string id = service.model().addDrive("Drive " + std::to_string(drive));
      for (int folder = 0; folder < 10; ++folder)
        service.model().addFolder(id, "/Folder " + std::to_string(folder));
      for (int file = 0; file < kFilesPerDrive; ++file)
        service.model().addFile(
            id, "/Folder " + std::to_string(file / 1000) + "/file-" + std::to_string(file) + ".dat",
            kessa::bytesOf("x"));
      drives.push_back(id);
    }
    model = connectedModel();
    if (model->catalog.drives.get().size() != static_cast<std::size_t>(kDrives))
      kessa::failBenchmark("the model lost drives");
  }
  ~Rig() { model.reset(); }
};

Rig& rig() {
  static Rig made;
  return made;
}

// Moves the clock past the wait and runs until the search has ended; false when it hangs. A
// change the model publishes meanwhile (its first answers after connecting) searches again after
// a wait of its own, so the clock moves a wait at a time (a manual clock: no real time passes).
bool finish(Rig& r, LauncherPresenter& launcher) {
  for (int step = 0; step < 100 && launcher.searching.get(); ++step) {
    r.executor.advance(CloudSearch::kDebounce);
    r.executor.runUntil([&] { return !launcher.searching.get(); }, 1);
  }
  return !launcher.searching.get();
}

void LauncherCloudRows(benchmark::State& state) {
  Rig& r = rig();
  LauncherPresenter launcher(*r.model, r.executor, r.workers,
                             LauncherSources::overSavedChanges(r.model->savedChangesStore()));
  // Once untimed, so that what the model still had to do after connecting is done.
  launcher.setQuery(kQuery);
  if (!finish(r, launcher)) state.SkipWithError("the first search did not end");
  for (auto _ : state) {
    state.PauseTiming();
    launcher.setQuery(kQuery);
    r.executor.runUntilIdle();
    state.ResumeTiming();
    if (!finish(r, launcher)) {
      state.SkipWithError("the search did not end");
      break;
    }
    if (launcher.results.get().size() != LauncherPresenter::kMostFileRows ||
        !launcher.results.get().front().cloud() || launcher.notice.get()) {
      state.SkipWithError(launcher.notice.get().value_or("the launcher lost rows").c_str());
      break;
    }
  }
}

// The eight searches at once through `client`, each on a thread of its own.
void parallelList(benchmark::State& state, kessa::KessaClient& client) {
  const Rig& r = rig();
  for (auto _ : state) {
    std::vector<std::future<std::size_t>> answers;
    for (const std::string& drive : r.drives)
      answers.push_back(std::async(std::launch::async, [&client, drive] {
        return client.files(drive, "/", kQuery, false).size();
      }));
    std::size_t found = 0;
    for (auto& answer : answers) found += answer.get();
    if (found != kMatches) {
      state.SkipWithError("the searches lost entries");
      break;
    }
  }
}

void ParallelList(benchmark::State& state) {
  parallelList(state, *rig().model->session.client.get());
}

void BareParallelList(benchmark::State& state) {
  std::unique_ptr<kessa::KessaClient> client = rig().bareClient();
  parallelList(state, *client);
}

void registerAll() {
  for (auto* bench :
       {benchmark::RegisterBenchmark("LauncherCloudRows", kessa::stickyFailures<LauncherCloudRows>),
        benchmark::RegisterBenchmark("ParallelList", kessa::stickyFailures<ParallelList>),
        benchmark::RegisterBenchmark("BareParallelList",
                                     kessa::stickyFailures<BareParallelList>)}) {
    bench->Arg(kDrives)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true);
  }
}

void report(kessa::RatioReporter& reporter) {
  reporter.printRatio("launcher's cloud rows / eight parallel list searches, 8 x 10000 files",
                      "LauncherCloudRows/8/min_time:1.000/repeats:3/real_time_median",
                      "ParallelList/8/min_time:1.000/repeats:3/real_time_median",
                      kessa::Aim::atMost(1.3));
  reporter.printRatio("launcher's cloud rows / the same searches of a bare client, 8 x 10000 files",
                      "LauncherCloudRows/8/min_time:1.000/repeats:3/real_time_median",
                      "BareParallelList/8/min_time:1.000/repeats:3/real_time_median",
                      kessa::Aim::none());
}

}  // namespace
}  // namespace varnex

namespace kessa {
BenchProgram benchProgram() {
  return {.setUp = [] { varnex::registerAll(); }, .report = varnex::report};
}
}  // namespace kessa
