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
#include "tests/service/TestService.h"
#include "tests/support/Files.h"
#include "tests/support/PipedProgram.h"
#include "tests/support/PrivateKeyring.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;
using testing::PipedProgram;

constexpr const char* kToken = "bench-key";
constexpr int kDrives = 10;

std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string ask(PipedProgram& app, const std::string& command) {
  if (!app.write(bytesOf(command + "\n"))) failBenchmark("the app closed its input");
  const std::optional<std::string> line = app.readLine();
  if (!line) failBenchmark("the app did not answer " + command);
  return *line;
}

// The keyring, the service double and the app's folders, shared by every run.
struct Fixture {
  // Last: the app mounts the drives it was set up with, and quitting ejects nothing, so the
  // helpers end when their mounts are taken off.
  ~Fixture() {
    std::ifstream table("/proc/mounts");
    std::string device, point, rest;
    while (table >> device >> point && std::getline(table, rest)) {
      if (point.starts_with(home.path().string()))
        keyring.run({"fusermount3", "-u", "-z", unescaped(point)});
    }
  }
  // A mount point as /proc/mounts writes it, with its spaces as \040.
  static std::string unescaped(std::string point) {
    for (std::size_t at; (at = point.find("\\040")) != std::string::npos;)
      point.replace(at, 4, " ");
    return point;
  }
  testing::TemporaryDirectory home;
  // Before any thread: the bus and the daemon start with fork and exec.
  testing::PrivateKeyring keyring{home.path(), testing::PrivateKeyring::Kind::unlocked};
  testing::TestService service{kToken, 0};
  std::string endpoint = "http://127.0.0.1:" + std::to_string(service.port());
  std::map<std::string, std::optional<std::string>> environment;

  Fixture() {
    for (int i = 0; i < kDrives; ++i) {
      const std::string id = service.model().addDrive("Drive " + std::to_string(i + 1));
      service.model().addFile(id, "/Welcome.txt", bytesOf("Welcome to your drive.\n"));
    }
    for (const std::string& entry : keyring.environment()) {
      const std::size_t equals = entry.find('=');
      environment[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    environment["QT_QPA_PLATFORM"] = "offscreen";
    for (const char* unset : {"DISPLAY", "WAYLAND_DISPLAY", "KESSA_ENDPOINT", "KESSA_TOKEN_FILE"})
      environment[unset] = std::nullopt;
    const fs::path settings = home.path() / "config" / "varnex-kessa";
    fs::create_directories(settings);
    fs::permissions(settings, fs::perms::owner_all);
    // Set up before: the app goes straight to its workspace.
    testing::writeFile(settings / "settings.json",
                       Json{{"endpoint", endpoint}, {"setupCompleted", true}}.dump(), 0600);
    // The session's credential, as the app stores it.
    const auto [status, output] = keyring.run({"secret-tool", "store", "--label", "Varnex Kessa",
                                               "service", "com.varnex.kessa", "account", endpoint},
                                              Json{{"token", kToken}}.dump());
    if (status != 0) failBenchmark("secret-tool store: " + output);
  }
};

// Statics, so that a failed run (failBenchmark exits) still stops the app, the bus and the daemon.
std::unique_ptr<Fixture> fixture;
std::optional<PipedProgram> app;

struct Phases {
  std::vector<double> launched, client, drives, shown;
};
Phases phases;

double millis(std::int64_t from, std::int64_t to) { return static_cast<double>(to - from) / 1e6; }

void BM_AppStart(benchmark::State& state) {
  for (auto _ : state) {
    const std::int64_t started = now();
    app.emplace(std::vector<std::string>{KESSA_APP_TEST_PROGRAM},
                PipedProgram::Options{.environment = fixture->environment});
    for (;;) {
      const Json seen = json::parse(ask(*app, "state"));
      if (seen.value("ready", false) && seen.value("workspaceShown", false) &&
          seen["drives"].size() == kDrives)
        break;
      if (now() - started > 120'000'000'000LL)
        failBenchmark("the app never showed the workspace with the drives: " + seen.dump());
    }
    const std::int64_t shown = now();
    state.PauseTiming();
    const Json timings = json::parse(ask(*app, "timings"));
    phases.launched.push_back(millis(started, timings["launched"].get<std::int64_t>()));
    phases.client.push_back(
        millis(timings["launched"].get<std::int64_t>(), timings["client"].get<std::int64_t>()));
    phases.drives.push_back(
        millis(timings["client"].get<std::int64_t>(), timings["drives"].get<std::int64_t>()));
    phases.shown.push_back(millis(timings["drives"].get<std::int64_t>(), shown));
    // Quit as the desktop quits it (SIGTERM), waiting for its end: the next run starts as the
    // first instance again, from what this one stored.
    ::kill(app->pid(), SIGTERM);
    while (app->read(1, 60)) {
    }
    app.reset();
    state.ResumeTiming();
  }
}

void BM_EmptyQtWindow(benchmark::State& state) {
  for (auto _ : state) {
    std::optional<PipedProgram> window;
    window.emplace(std::vector<std::string>{KESSA_EMPTY_WINDOW, "1120", "740"},
                   PipedProgram::Options{.environment = fixture->environment});
    if (window->readLine() != "shown") failBenchmark("the empty window was not shown");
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
      .setUp = [] { fixture = std::make_unique<Fixture>(); },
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
      .tearDown = [] { fixture.reset(); }};
}

}  // namespace kessa
