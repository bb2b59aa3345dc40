// Start-up to a usable window: from the start of varnex-kessa (the test driver build, Release)
// to its workspace window shown with the bootstrap done (the session's credential in a private
// keyring, the service double with 10 drives, all 10 listed, offscreen), beside a minimal Qt
// Widgets program that shows an empty window of the same size offscreen, in the same run. The
// app's driver reports when it started (after the launch: Qt, the font, the windows), when the
// model had its client (the keyring read and the connection) and when it published the drives
// (the catalog); the medians of those phases are printed after the ratio.
//
// Sign-in to drives listed: from the browser's callback URL handed to a second varnex-kessa (the
// real program, as the desktop starts the URL scheme's handler) to the drives published by the
// running app (signed out at its start, the same service double), beside the bare requests of
// that sign-in made with the client in the same run: the code's exchange, "account" and the drive
// catalog. Each run of the app presses "Sign in with browser" and takes the callback from a test
// browser that writes it down instead of opening it; the clock starts when the second process is
// started with it. The phases printed after the ratio come from the second process's end (seen
// here) and the app's driver.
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

#include "KessaCore/client/KessaClient.h"
#include "VarnexKessa/account/core/BrowserAccount.h"
#include "VarnexKessa/account/core/BrowserSignInProof.h"
#include "bench/BenchProgram.h"
#include "platform/HttpClient.h"
#include "platform/Json.h"
#include "tests/support/AppRig.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;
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

std::string ask(AppRig& app, const std::string& command) {
  const std::optional<std::string> line = app.command(command);
  if (!line) failBenchmark("the app did not answer " + command);
  return *line;
}

struct Phases {
  std::vector<double> launched, client, drives, shown;
};
Phases phases;

double millis(std::int64_t from, std::int64_t to) { return static_cast<double>(to - from) / 1e6; }
double secondsBetween(std::int64_t from, std::int64_t to) { return millis(from, to) / 1e3; }

void BM_AppStart(benchmark::State& state) {
  for (auto _ : state) {
    const std::int64_t started = now();
    rig->start();
    for (;;) {
      const Json seen = json::parse(ask(*rig, "state"));
      if (seen.value("ready", false) && seen.value("workspaceShown", false) &&
          seen["drives"].size() == kDrives)
        break;
      if (now() - started > 120'000'000'000LL)
        failBenchmark("the app never showed the workspace with the drives: " + seen.dump());
    }
    const std::int64_t shown = now();
    state.PauseTiming();
    const Json timings = json::parse(ask(*rig, "timings"));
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
    if (window->readLine() != "shown") failBenchmark("the empty window was not shown");
    state.PauseTiming();
    window.reset();
    state.ResumeTiming();
  }
}

struct SignInFixture {
  AppRig rig{KESSA_APP_TEST_PROGRAM,
             AppRig::Options{.token = kToken, .drives = kDrives, .signedIn = false}};
  fs::path callback = rig.home() / "callback";

  SignInFixture() {
    // Set up before, and no drive remembered for mounting: the run ends at the drives listed.
    rig.storeSettings(
        {{"setupCompleted", true}, {"mountedDrives." + rig.endpoint(), Json::array()}});
    // The browser fetches the page without following its redirect and writes down where it
    // was sent, in one rename.
    rig.useBrowser(
        "next=$(curl -s -o /dev/null -w '%{redirect_url}' \"$1\")\n"
        "printf '%s\\n' \"$next\" >\"" +
        callback.string() + ".new\"\nmv \"" + callback.string() + ".new\" \"" + callback.string() +
        "\"\n");
  }
};

// A static, as the start-up rig is.
std::unique_ptr<SignInFixture> signIn;

struct SignInPhases {
  std::vector<double> handedOver, client, drives;
};
SignInPhases signInPhases;

// The app started signed out, waiting for its browser sign-in: the callback URL it was sent.
std::string callbackOfAFreshSignIn() {
  AppRig& app = signIn->rig;
  app.start();
  const std::optional<Json> ready = app.waitFor([](const Json& s) { return s["ready"] == true; });
  if (!ready || (*ready)["client"] == true) failBenchmark("the app did not start signed out");
  if (ask(app, "signin") != "ok") failBenchmark("the app refused to sign in");
  if (!testing::eventually([] { return fs::exists(signIn->callback); }, 60))
    failBenchmark("the browser was never sent to the callback");
  std::string url = testing::readFile(signIn->callback);
  fs::remove(signIn->callback);
  while (!url.empty() && url.back() == '\n') url.pop_back();
  return url;
}

void BM_SignIn(benchmark::State& state) {
  AppRig& app = signIn->rig;
  for (auto _ : state) {
    const std::string url = callbackOfAFreshSignIn();
    const std::int64_t started = now();
    std::optional<PipedProgram> second;
    second.emplace(std::vector<std::string>{KESSA_APP_PROGRAM, url},
                   PipedProgram::Options{.environment = app.environment()});
    // Its output closes as it ends.
    while (second->read(1, 60)) {
    }
    const std::int64_t handedOver = now();
    if (second->wait(60) != 0) failBenchmark("the second process failed: " + second->errors());
    Json timings;
    if (!testing::eventually(
            [&] {
              timings = json::parse(ask(app, "timings"));
              return timings["drives"].get<std::int64_t>() != 0;
            },
            120))
      failBenchmark("the drives were never published: " + ask(app, "state"));
    const std::int64_t client = timings["client"].get<std::int64_t>();
    const std::int64_t drives = timings["drives"].get<std::int64_t>();
    state.SetIterationTime(secondsBetween(started, drives));
    signInPhases.handedOver.push_back(millis(started, handedOver));
    signInPhases.client.push_back(millis(handedOver, client));
    signInPhases.drives.push_back(millis(client, drives));
    const Json seen = json::parse(ask(app, "state"));
    if (seen["drives"].size() != kDrives) failBenchmark("not every drive listed: " + seen.dump());

    // Signed out again for the next run: the app quits as the desktop quits it, and the
    // session's secret goes from the keyring.
    if (app.stop(SIGTERM) != 0) failBenchmark("the app did not quit cleanly");
    const auto [status, output] = app.keyring().run(
        {"secret-tool", "clear", "service", "com.varnex.kessa", "account", app.endpoint()});
    if (status != 0) failBenchmark("secret-tool clear: " + output);
  }
}

HttpRequest jsonPost(const std::string& path, const Json& body) {
  HttpRequest request;
  request.method = "POST";
  request.url = signIn->rig.endpoint() + "/" + path;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = bytesOf(body.dump());
  request.maximumBodyBytes = 1 << 20;
  return request;
}

void BM_BareRequests(benchmark::State& state) {
  const HttpClient http;
  for (auto _ : state) {
    // The sign-in as the browser leaves it: started, its page visited, the code in hand.
    const varnex::BrowserSignInProof proof;
    const HttpResponse started =
        http.perform(jsonPost("auth/desktop/start", {{"challenge", proof.challenge()}}), {});
    if (started.status != 200) failBenchmark("the sign-in did not start");
    const Json begun = json::parse(ByteView(started.body));
    HttpRequest page;
    page.url = begun["url"].get<std::string>();
    const HttpResponse sent = http.perform(page, {});
    const std::optional<std::string> callback = sent.header("Location");
    if (!callback) failBenchmark("the sign-in page sent nowhere");
    const std::string id = begun["id"].get<std::string>();
    const std::string code = varnex::BrowserSignInProof::code(*callback, id);

    const std::int64_t from = now();
    const HttpResponse exchanged =
        http.perform(jsonPost("auth/desktop/exchange",
                              {{"id", id}, {"verifier", proof.verifier}, {"code", code}}),
                     {});
    if (exchanged.status != 200) failBenchmark("the exchange failed");
    const varnex::BrowserAccount account =
        varnex::BrowserAccount::fromJson(json::parse(ByteView(exchanged.body)));
    KessaClient client(signIn->rig.endpoint(), account.token, std::nullopt, std::nullopt,
                       std::nullopt);
    benchmark::DoNotOptimize(client.accountSession());
    const DriveCatalog catalog = client.driveCatalog(true);
    const std::int64_t to = now();
    if (catalog.drives.size() != kDrives) failBenchmark("not every drive listed");
    state.SetIterationTime(secondsBetween(from, to));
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

// Each run of the app starts two processes.
BENCHMARK(BM_SignIn)
    ->Name("signin/app")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareRequests)
    ->Name("signin/bare-requests")
    ->UseManualTime()
    ->Iterations(50)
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
            signIn = std::make_unique<SignInFixture>();
          },
      .report =
          [](RatioReporter& reporter) {
            reporter.printRatio("start-up to the workspace with 10 drives / empty Qt window",
                                "start/app/iterations:5/real_time",
                                "start/empty-window/iterations:20/real_time", Aim::none());
            std::printf(
                "where the time goes (medians, ms): Qt, font and windows %.1f; keyring and "
                "connect (to the model's client) %.1f; catalog (drives published after the "
                "client) %.1f; workspace seen with the drives %.1f\n",
                median(phases.launched), median(phases.client), median(phases.drives),
                median(phases.shown));
            reporter.printRatio("callback to drives listed / bare exchange, account and drives",
                                "signin/app/iterations:5/manual_time",
                                "signin/bare-requests/iterations:50/manual_time", Aim::none());
            std::printf(
                "where the time goes (medians, ms): the second process until it ended (Qt, the "
                "app's services, the hand-off) %.1f; on to the model's client (exchange, "
                "account, saved-changes check, catalog, keyring, import archive) %.1f; on to the "
                "drives "
                "published %.1f\n",
                median(signInPhases.handedOver), median(signInPhases.client),
                median(signInPhases.drives));
          },
      .tearDown =
          [] {
            signIn.reset();
            rig.reset();
          }};
}

}  // namespace kessa
