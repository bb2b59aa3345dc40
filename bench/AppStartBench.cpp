// Start-up to a usable window: from the start of the installed varnex-kessa (this build's
// `cmake --install` into a scratch prefix, started from there as a user starts it, Release) to
// its workspace window mapped on the screen of an Xvfb of the run's own, which the app shows only
// once its bootstrap is done (the session's credential in a private keyring, the service double
// with 10 drives, all 10 listed), beside a minimal Qt Widgets program that shows an empty window
// of the same size on the same screen, in the same run. The program is timed from outside, as
// nothing of a test build is in it: the service double's log gives when its first request came
// (Qt, the font, the windows, the settings and the keyring read before it) and when it asked for
// the drive catalog (the connection: the saved changes' check and the requests before the
// catalog); the window's map, seen with xdotool, ends the run (the catalog's reply, the drives
// published, the workspace made and shown). The medians of those phases are printed after the
// ratio.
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
#include "VarnexKessa/signin/BrowserAccount.h"
#include "VarnexKessa/signin/BrowserSignInProof.h"
#include "bench/BenchProgram.h"
#include "platform/HttpClient.h"
#include "platform/Json.h"
#include "tests/support/AppRig.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TemporaryDirectory.h"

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
// The run's X server and the scratch prefix the app is installed in.
std::unique_ptr<PipedProgram> xvfb;
std::string display;
std::unique_ptr<testing::TemporaryDirectory> prefix;

// The app as this build installs it, under a scratch prefix.
fs::path installedApp() {
  prefix = std::make_unique<testing::TemporaryDirectory>();
  const testing::ProgramResult installed = testing::runProgram(
      {"cmake", "--install", KESSA_BUILD_DIR, "--prefix", (prefix->path() / "usr").string()}, 600);
  if (installed.status != 0) failBenchmark("cmake --install failed: " + installed.output);
  return prefix->path() / "usr" / "bin" / "varnex-kessa";
}

void startScreen() {
  xvfb = std::make_unique<PipedProgram>(
      std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24",
                               "-nolisten", "tcp"},
      PipedProgram::Options{});
  const std::optional<std::string> number = xvfb->readLine(30);
  if (!number || number->empty()) failBenchmark("Xvfb did not start");
  display = ":" + *number;
}

// The environment of a program on the run's screen.
std::map<std::string, std::optional<std::string>> onScreen(
    std::map<std::string, std::optional<std::string>> environment) {
  environment["DISPLAY"] = display;
  environment["QT_QPA_PLATFORM"] = std::nullopt;
  return environment;
}

// True once a window named exactly `title` is mapped.
bool windowShown(const std::string& title) {
  return testing::runProgram({"env", "DISPLAY=" + display, "xdotool", "search", "--onlyvisible",
                              "--name", "^" + title + "$"},
                             30)
             .status == 0;
}

std::int64_t nanosOf(std::chrono::steady_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

std::string ask(AppRig& app, const std::string& command) {
  const std::optional<std::string> line = app.command(command);
  if (!line) failBenchmark("the app did not answer " + command);
  return *line;
}

struct Phases {
  std::vector<double> firstRequest, catalog, shown;
};
Phases phases;

double millis(std::int64_t from, std::int64_t to) { return static_cast<double>(to - from) / 1e6; }
double secondsBetween(std::int64_t from, std::int64_t to) { return millis(from, to) / 1e3; }

void BM_AppStart(benchmark::State& state) {
  for (auto _ : state) {
    rig->service().clearLog();
    const std::int64_t started = now();
    rig->start();
    while (!windowShown("Varnex Kessa")) {
      if (now() - started > 120'000'000'000LL)
        failBenchmark("the installed app never showed its workspace");
    }
    const std::int64_t shown = now();
    state.PauseTiming();
    const std::vector<testing::RecordedRequest> requests = rig->service().log().all();
    const std::vector<testing::RecordedRequest> catalog = rig->service().log().calls("drives");
    if (requests.empty() || catalog.empty()) failBenchmark("the app asked for no drive catalog");
    const std::int64_t first = nanosOf(requests.front().received);
    const std::int64_t asked = nanosOf(catalog.front().received);
    phases.firstRequest.push_back(millis(started, first));
    phases.catalog.push_back(millis(first, asked));
    phases.shown.push_back(millis(asked, shown));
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
                   PipedProgram::Options{.environment = onScreen(rig->environment())});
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
            startScreen();
            rig = std::make_unique<AppRig>(installedApp(),
                                           AppRig::Options{.token = kToken, .drives = kDrives});
            rig->environment() = onScreen(rig->environment());
            signIn = std::make_unique<SignInFixture>();
          },
      .report =
          [](RatioReporter& reporter) {
            reporter.printRatio(
                "installed app's start-up to the workspace with 10 drives / empty Qt window",
                "start/app/iterations:5/real_time", "start/empty-window/iterations:20/real_time",
                Aim::none());
            std::printf(
                "where the time goes (medians, ms): to the service's first request (Qt, the "
                "font, the windows, the settings, the keyring) %.1f; on to the catalog's request "
                "(the connection's account and saved-changes checks) %.1f; on to the workspace "
                "mapped with the drives (the catalog, the drives published, the window made) "
                "%.1f\n",
                median(phases.firstRequest), median(phases.catalog), median(phases.shown));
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
            xvfb.reset();
            prefix.reset();
          }};
}

}  // namespace kessa
