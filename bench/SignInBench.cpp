// Sign-in to drives listed: from the browser's callback URL handed to a second varnex-kessa (the
// real program, as the desktop starts the URL scheme's handler) to the drives published by the
// running app (its test build, Release, offscreen, on a private keyring, the service double with
// 10 drives), beside the bare requests of that sign-in made with the client in the same run: the
// code's exchange, "account" and the drive catalog. Each run of the app starts signed out,
// presses "Sign in with browser" and takes the callback from a test browser that writes it down
// instead of opening it; the clock starts when the second process is started with it. The phases
// printed after the ratio come from the second process's end (seen here) and the app's driver,
// which notes when the model first had its client and its drives (steady-clock nanoseconds,
// comparable across processes).
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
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

double seconds(std::int64_t from, std::int64_t to) { return static_cast<double>(to - from) / 1e9; }

struct Fixture {
  AppRig rig{KESSA_APP_TEST_PROGRAM,
             AppRig::Options{.token = kToken, .drives = kDrives, .signedIn = false}};
  fs::path callback = rig.home() / "callback";

  Fixture() {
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

// Statics, so that a failed run (failBenchmark exits) still stops the app, the bus and the daemon.
std::unique_ptr<Fixture> fixture;

struct Phases {
  std::vector<double> handedOver, client, drives;
};
Phases phases;

std::string answer(const std::string& command) {
  const std::optional<std::string> line = fixture->rig.command(command);
  if (!line) failBenchmark("the app did not answer " + command);
  return *line;
}

// The app started signed out, waiting for its browser sign-in: the callback URL it was sent.
std::string callbackOfAFreshSignIn() {
  AppRig& rig = fixture->rig;
  rig.start();
  const std::optional<Json> ready = rig.waitFor([](const Json& s) { return s["ready"] == true; });
  if (!ready || (*ready)["client"] == true) failBenchmark("the app did not start signed out");
  if (answer("signin") != "ok") failBenchmark("the app refused to sign in");
  if (!testing::eventually([] { return fs::exists(fixture->callback); }, 60))
    failBenchmark("the browser was never sent to the callback");
  std::string url = testing::readFile(fixture->callback);
  fs::remove(fixture->callback);
  while (!url.empty() && url.back() == '\n') url.pop_back();
  return url;
}

void BM_SignIn(benchmark::State& state) {
  AppRig& rig = fixture->rig;
  for (auto _ : state) {
    const std::string url = callbackOfAFreshSignIn();
    const std::int64_t started = now();
    std::optional<PipedProgram> second;
    second.emplace(std::vector<std::string>{KESSA_APP_PROGRAM, url},
                   PipedProgram::Options{.environment = rig.environment()});
    // Its output closes as it ends.
    while (second->read(1, 60)) {
    }
    const std::int64_t handedOver = now();
    if (second->wait(60) != 0) failBenchmark("the second process failed: " + second->errors());
    Json timings;
    if (!testing::eventually(
            [&] {
              timings = json::parse(answer("timings"));
              return timings["drives"].get<std::int64_t>() != 0;
            },
            120))
      failBenchmark("the drives were never published: " + answer("state"));
    const std::int64_t client = timings["client"].get<std::int64_t>();
    const std::int64_t drives = timings["drives"].get<std::int64_t>();
    state.SetIterationTime(seconds(started, drives));
    phases.handedOver.push_back(seconds(started, handedOver) * 1e3);
    phases.client.push_back(seconds(handedOver, client) * 1e3);
    phases.drives.push_back(seconds(client, drives) * 1e3);
    const Json seen = json::parse(answer("state"));
    if (seen["drives"].size() != kDrives) failBenchmark("not every drive listed: " + seen.dump());

    // Signed out again for the next run: the app quits as the desktop quits it, and the
    // session's secret goes from the keyring.
    if (rig.stop(SIGTERM) != 0) failBenchmark("the app did not quit cleanly");
    const auto [status, output] = rig.keyring().run(
        {"secret-tool", "clear", "service", "com.varnex.kessa", "account", rig.endpoint()});
    if (status != 0) failBenchmark("secret-tool clear: " + output);
  }
}

HttpRequest jsonPost(const std::string& path, const Json& body) {
  HttpRequest request;
  request.method = "POST";
  request.url = fixture->rig.endpoint() + "/" + path;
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
    KessaClient client(fixture->rig.endpoint(), account.token, std::nullopt, std::nullopt,
                       std::nullopt);
    benchmark::DoNotOptimize(client.accountSession());
    const DriveCatalog catalog = client.driveCatalog(true);
    const std::int64_t to = now();
    if (catalog.drives.size() != kDrives) failBenchmark("not every drive listed");
    state.SetIterationTime(seconds(from, to));
  }
}

// Each run of the app starts two processes; a fixed count keeps the run short on a busy machine.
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
      .setUp = [] { fixture = std::make_unique<Fixture>(); },
      .report =
          [](RatioReporter& reporter) {
            reporter.printRatio("callback to drives listed / bare exchange, account and drives",
                                "signin/app/iterations:5/manual_time",
                                "signin/bare-requests/iterations:50/manual_time");
            std::printf(
                "where the time goes (medians, ms): the second process until it ended (Qt, the "
                "app's services, the hand-off) %.1f; on to the model's client (exchange, "
                "account, saved-changes check, catalog, keyring) %.1f; on to the drives "
                "published %.1f\n",
                median(phases.handedOver), median(phases.client), median(phases.drives));
          },
      .tearDown = [] { fixture.reset(); }};
}

}  // namespace kessa
