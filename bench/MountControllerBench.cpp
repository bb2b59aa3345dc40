// The mount controller's own cost, beside what it cannot avoid, in the same run.
//
// Workloads:
//   ControllerStart: NativeMount::start() of a drive of the service double until the mount is
//     recognised: the real helper and its FUSE mount, the real journal host, the real
//     /proc/self/mountinfo. Between passes (untimed) the drive is ejected with fusermount3 and its
//     locks awaited.
//   BareHelper: the same helper started by hand over the same private folder and mount.json, its
//     ready line read; ejected the same way between passes.
//     The difference per pass is the controller's own cost (aim: under 50 ms).
//   IsMounted/30 and /500: MountSystem::isMounted of the drive whose helper row is the last of a
//     table of 30 or 500 rows (its session record valid, its lock held), table read from its file.
//   Parse/30 and /500: MountTable::parse of the same text alone (aim: isMounted within 1.5).
// The check: every ControllerStart and BareHelper pass must end mounted, and every isMounted
// answer must be true (a count).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "VarnexKessa/app/RunLoopExecutor.h"
#include "VarnexKessa/mount/NativeMount.h"
#include "bench/BenchFolder.h"
#include "bench/BenchProgram.h"
#include "bench/RatioReporter.h"
#include "platform/FileLock.h"
#include "platform/Json.h"
#include "platform/MountTable.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/ServiceHarness.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;

// One drive of the service double, the helper folder and the controller's parts.
struct Rig {
  kessa::testing::ServiceHarness harness;
  const std::string drive = harness.service().model().addDrive("Work");
  const fs::path home = harness.folder() / "home";
  const fs::path support = home / ".local" / "share" / "Varnex Kessa";
  const fs::path mountRoot = home / "Varnex Kessa";
  const fs::path helpers = harness.folder() / "Helpers";
  // The journal hosts' control sockets.
  const kessa::BenchFolder runtime = kessa::BenchFolder::forSockets();
  RunLoopExecutor executor;
  kessa::TaskGroup workers;
  const MountSystem system;
  const SidebarEntries sidebar{home / "bookmarks", home / "places.xbel", support};
  SystemPrograms programs;
  const ProgramRunner runner;
  const HelperLauncher launcher;
  const MountRelease release{system, sidebar, programs, runner};
  std::optional<MountContext> context;

  Rig() {
    fs::create_directories(helpers);
    fs::permissions(helpers, fs::perms::owner_all);
    fs::create_symlink(KESSA_NATIVE_MOUNT_PROGRAM, helpers / "VarnexNativeMount");
    fs::create_symlink(KESSA_JOURNAL_HOST, helpers / "VarnexJournalHost");
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    context.emplace(
        MountContext{executor, workers, system, sidebar, programs, runner, launcher, release});
  }
  MountRequest request() {
    return {harness.service().url(),
            harness.service().token(),
            std::nullopt,
            drive,
            "Work",
            support,
            helpers,
            mountRoot,
            kessa::NetworkPolicy::balanced};
  }
  fs::path resource() const { return support / "Mounts" / drive; }
  // The empty private mount point the helper needs; the eject removed it.
  void makeMountPoint() const {
    fs::create_directories(mountPoint());
    fs::permissions(mountPoint(), fs::perms::owner_all);
  }
  std::string mountPoint() const {
    return MountRelease::mountPointOf(fs::canonical(mountRoot), drive);
  }
  void eject() { release.unmount(mountPoint(), resource(), {}); }
};

Rig& rig() {
  static Rig shared;
  return shared;
}

void ControllerStart(benchmark::State& state) {
  Rig& r = rig();
  for (auto _ : state) {
    NativeMount mount(*r.context, r.request());
    mount.start();
    r.executor.runUntil([&] { return !mount.mounting(); }, 120);
    if (mount.failure()) {
      state.SkipWithError(mount.failure()->c_str());
      break;
    }
    state.PauseTiming();
    r.eject();
    state.ResumeTiming();
  }
}

void BareHelper(benchmark::State& state) {
  Rig& r = rig();
  // The private folder and mount.json as the controller leaves them.
  {
    NativeMount mount(*r.context, r.request());
    mount.start();
    r.executor.runUntil([&] { return !mount.mounting(); }, 120);
    r.eject();
  }
  r.makeMountPoint();
  const std::string credential(64, 'a');
  for (auto _ : state) {
    kessa::testing::HelperProcess helper(
        {(r.helpers / "VarnexNativeMount").string(), (r.helpers / "VarnexJournalHost").string(),
         r.resource().string(), r.drive, r.mountPoint()},
        credential + "\n");
    if (!helper.readyLine(120)) {
      state.SkipWithError("no ready line");
      break;
    }
    state.PauseTiming();
    r.eject();
    helper.wait(60);
    r.makeMountPoint();
    state.ResumeTiming();
  }
}

// A table of `rows` rows whose last is the drive's own helper mount, as the kernel lists it.
struct TableRig {
  kessa::testing::TemporaryDirectory folder;
  const std::string drive = "0123456789abcdef0123456789abcdef";
  const fs::path resource = folder / drive;
  const std::string target = "/home/user/Varnex Kessa/Drive-01234567";
  std::string text;
  std::optional<kessa::FileLock> lock;

  explicit TableRig(int rows) {
    fs::create_directories(resource);
    fs::permissions(resource, fs::perms::owner_all);
    const std::string user = "kessa-" + std::string(32, 'b');
    for (int row = 0; row + 1 < rows; ++row) {
      text += std::to_string(100 + row) + " 1 0:" + std::to_string(row) + " / /srv/volume" +
              std::to_string(row) + " rw,relatime shared:" + std::to_string(row) +
              " - ext4 /dev/vd" + std::to_string(row) + " rw,errors=remount-ro\n";
    }
    text +=
        "999 1 0:99 / /home/user/Varnex\\040Kessa/Drive-01234567 rw,relatime - cifs "
        "//127.0.0.1/Work rw,vers=3.0,username=" +
        user + ",port=49152,soft,cache=none,actimeo=0\n";
    kessa::testing::writeFile(folder / "mountinfo", text);
    kessa::testing::writeFile(resource / "native-session.json", kessa::Json{{"drive", drive},
                                                                            {"pid", 4242},
                                                                            {"port", 49152},
                                                                            {"share", "Work"},
                                                                            {"target", target},
                                                                            {"username", user}}
                                                                    .dump());
    lock = kessa::FileLock::lock(kessa::FileLock::open(resource / "native-session.lock"));
  }
};

TableRig& tableRig(int rows) {
  static TableRig small(30), large(500);
  return rows == 30 ? small : large;
}

void IsMounted(benchmark::State& state) {
  TableRig& table = tableRig(static_cast<int>(state.range(0)));
  const MountSystem system(table.folder / "mountinfo");
  std::int64_t mounted = 0;
  for (auto _ : state) mounted += system.isMounted(table.target, table.resource) ? 1 : 0;
  if (mounted != state.iterations()) state.SkipWithError("a mounted drive was not recognised");
}

void Parse(benchmark::State& state) {
  TableRig& table = tableRig(static_cast<int>(state.range(0)));
  std::size_t rows = 0;
  for (auto _ : state) rows += kessa::MountTable::parse(table.text).size();
  if (rows != static_cast<std::size_t>(state.range(0) * state.iterations())) {
    state.SkipWithError("the table lost rows");
  }
}

constexpr int kRepetitions = 3;
BENCHMARK(ControllerStart)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BareHelper)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(IsMounted)
    ->Arg(30)
    ->Arg(500)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.3)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(Parse)
    ->Arg(30)
    ->Arg(500)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.3)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace varnex

namespace kessa {

BenchProgram benchProgram() {
  return {.report = [](RatioReporter& reporter) {
    reporter.printDifference("controller's own cost per start (ms)",
                             "ControllerStart/iterations:5/repeats:3/real_time_median",
                             "BareHelper/iterations:5/repeats:3/real_time_median", 1,
                             Aim::atMost(50));
    for (const char* rows : {"30", "500"}) {
      reporter.printRatio(std::string("isMounted / parse alone, ") + rows + " rows",
                          std::string("IsMounted/") + rows + "/min_time:0.300/repeats:3_median",
                          std::string("Parse/") + rows + "/min_time:0.300/repeats:3_median",
                          Aim::atMost(1.5));
    }
  }};
}

}  // namespace kessa
