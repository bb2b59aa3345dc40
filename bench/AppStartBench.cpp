// Start-up to a usable window: from the start of varnex-kessa (the test driver build, Release)
// to its workspace window shown with the bootstrap done (the session's credential in a private
// keyring, the service double with 10 drives, all 10 listed, offscreen), beside a minimal Qt
// Widgets program that shows an empty window of the same size offscreen, in the same run. The
// app's driver reports when it started (after the launch: Qt, the font, the windows), when the
// model had its client (the keyring read and the connection) and when it published the drives
// (the catalog); the medians of those phases are printed after the ratio.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/BenchProgram.h"
#include "platform/Json.h"
#include "tests/support/AppRig.h"

namespace kessa {
namespace {

using testing::AppRig;
using testing::PipedProgram;

constexpr const char* kToken = "bench-key";
constexpr int kDrives = 10;

std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The keyring with the session's credential, the service double with the drives and the app's
// folders, set up before (the app goes straight to its workspace); shared by every run.
// A static, so that a failed run (failBenchmark exits) still stops the app, the bus and the
// daemon, and takes off the mounts the app made.
std::unique_ptr<AppRig> rig;

std::string ask(const std::string& command) {
  const std::optional<std::string> line = rig->command(command);
  if (!line) failBenchmark("the app did not answer " + command);
  return *line;
}

struct Phases {
  std::vector<double> launched, client, drives, shown;
};
Phases phases;

double millis(std::int64_t from, std::int64_t to) { return static_cast<double>(to - from) / 1e6; }

void BM_AppStart(benchmark::State& state) {
  for (auto _ : state) {
    const std::int64_t started = now();
    rig->start();
    for (;;) {
      const Json seen = json::parse(ask("state"));
      if (seen.value("ready", false) && seen.value("workspaceShown", false) &&
          seen["drives"].size() == kDrives)
        break;
      if (now() - started > 120'000'000'000LL)
        failBenchmark("the app never showed the workspace with the drives: " + seen.dump());
    }
    const std::int64_t shown = now();
    state.PauseTiming();
    const Json timings = json::parse(ask("timings"));
    phases.launched.push_back(millis(started, timings["launched"].get<std::int64_t>()));
    phases.client.push_back(
        millis(timings["launched"].get<std::int64_t>(), timings["client"].get<std::int64_t>()));
    phases.drives.push_back(
        millis(timings["client"].get<std::int64_t>(), timings["drives"].get<std::int64_t>()));
    phases.shown.push_back(millis(timings["drives"].get<std::int64_t>(), shown));
    // Quit as the desktop quits it (SIGTERM), waiting for its end: the next run starts as the
    // first instance again, from what this one stored.
    if (rig->stop(SIGTERM) != 0) failBenchmark("the app did not quit cleanly");
    state.ResumeTiming();
  }
}

void BM_EmptyQtWindow(benchmark::State& state) {
  for (auto _ : state) {
    std::optional<PipedProgram> window;
    window.emplace(std::vector<std::string>{KESSA_EMPTY_WINDOW, "1120", "740"},
                   PipedProgram::Options{.environment = rig->environment()});
    if (AppRig::readLine(*window) != "shown") failBenchmark("the empty window was not shown");
    state.PauseTiming();
    window.reset();
    state.ResumeTiming();
  }
}

// Each run starts a process; a fixed count keeps the run short on a busy machine.
BENCHMARK(BM_AppStart)
    ->Name("start/app")
    ->UseRealTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyQtWindow)
    ->Name("start/empty-window")
    ->UseRealTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

BenchProgram benchProgram() {
  return BenchProgram{
      .setUp =
          [] {
            rig = std::make_unique<AppRig>(KESSA_APP_TEST_PROGRAM,
                                           AppRig::Options{.token = kToken, .drives = kDrives});
          },
      .report =
          [](RatioReporter& reporter) {
            reporter.printRatio("start-up to the workspace with 10 drives / empty Qt window",
                                "start/app/iterations:5/real_time",
                                "start/empty-window/iterations:20/real_time");
            std::printf(
                "where the time goes (medians, ms): Qt, font and windows %.1f; keyring and "
                "connect (to the model's client) %.1f; catalog (drives published after the "
                "client) %.1f; workspace seen with the drives %.1f\n",
                median(phases.launched), median(phases.client), median(phases.drives),
                median(phases.shown));
          },
      .tearDown = [] { rig.reset(); }};
}

}  // namespace kessa
