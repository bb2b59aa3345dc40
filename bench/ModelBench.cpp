// The app model's two costs that grow with the account, beside what they cannot avoid, in the
// same run.
//
// Workloads:
//   PollTick/0, /1, /8, /32: the main thread's CPU time of one polling tick of a model with that
//     many drives mounted: each drive a real private folder with its helper session record, its
//     session lock held by a child process (flock), a file-sync.json of 20 records and a
//     network.json; the mount table a file of 200 rows holding the drives' helper mounts. No
//     connection, so the tick is the local work: the mount pass and the network sample.
//   TableAndStat/0, /1, /8, /32: one read and parse of the same mount table plus one stat per
//     drive folder: the least any tick must do.
//     Printed: the tick's main-thread CPU time per drive beyond the empty tick (aim: under
//     0.25 ms; the mount pass's session-record read and lock probe of each drive), its wall time
//     per drive (adding the network sample's file reads, which run off the main thread), and the
//     tick's ratio to the baseline.
//   Connect/50: KessaModel::connect to the service double holding 50 drives, until the catalog
//     is in place (mounting excluded: mounting is not available); BareDrives/50: one
//     KessaClient::drives() of the same service (aim: connect within 1.5 of it).
// The check: every tick must show each drive "Mounted" and every connect must list 50 drives.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "VarnexKessa/model/KessaModel.h"
#include "bench/BenchProgram.h"
#include "bench/ModelServicesRig.h"
#include "platform/MountTable.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"
#include "tests/support/PipedProgram.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;

// A controller of a drive whose mount is up: its fields only.
class StandingMount final : public IMountController {
 public:
  StandingMount(std::string drive, std::string path, fs::path resource)
      : drive_(std::move(drive)), path_(std::move(path)), resource_(std::move(resource)) {}
  const std::optional<std::string>& mountPath() const override { return path_; }
  const std::optional<std::string>& failure() const override { return failure_; }
  bool mounting() const override { return false; }
  const std::optional<fs::path>& resourceDirectory() const override { return resource_; }
  const std::string& drive() const override { return drive_; }
  const std::string& name() const override { return drive_; }
  void start() override {}
  MainTask reopen(std::string) override { co_return; }
  void setNetworkPolicy(kessa::NetworkPolicy) override {}
  bool interrupted() const override { return false; }
  std::function<void(std::stop_token)> unmount() const override {
    return [](std::stop_token) {};
  }

 private:
  const std::string drive_;
  const std::optional<std::string> path_;
  const std::optional<std::string> failure_;
  const std::optional<fs::path> resource_;
};

constexpr int kMostDrives = 32;
constexpr int kTableRows = 200;

// The model's services (the mount table file is the rig's "mountinfo") with the local drives
// and, for Connect, the service double.
struct Rig : ModelServicesRig {
  const fs::path support = folder / "support";
  const fs::path table = folder / "mountinfo";
  std::vector<std::string> drives;  // ids of the local drives
  std::vector<std::unique_ptr<kessa::testing::PipedProgram>> holders;
  std::string tableText;

  static std::string targetOf(int drive) {
    return "/home/user/Varnex\\040Kessa/Drive-" + std::to_string(10000000 + drive);
  }

  Rig() {
    const double now = clock.wallSeconds();
    for (int drive = 0; drive < kMostDrives; ++drive) {
      char id[33];
      std::snprintf(id, sizeof id, "%032x", drive + 1);
      drives.push_back(id);
      const fs::path resource = support / "Mounts" / id;
      fs::create_directories(resource);
      fs::permissions(resource, fs::perms::owner_all);
      const std::string user = "kessa-" + std::string(32, 'b');
      const int port = 40000 + drive;
      kessa::testing::writeFile(resource / "native-session.json",
                                kessa::Json{{"drive", id},
                                            {"pid", 4242},
                                            {"port", port},
                                            {"share", "Work"},
                                            {"target", path(drive)},
                                            {"username", user}}
                                    .dump());
      kessa::Json uploads = kessa::Json::array();
      for (int record = 0; record < 20; ++record) {
        kessa::FileSyncActivity::Item item;
        item.id = std::string(id) + ":" + std::to_string(record);
        item.name = "file" + std::to_string(record);
        item.updated = now - record;
        item.total = 1000;
        item.acknowledged = 500;
        item.active = record == 0;
        uploads.push_back(item.toJson());
      }
      kessa::testing::writeFile(resource / "file-sync.json", uploads.dump());
      kessa::NetworkMetrics::Snapshot metrics;
      metrics.receivedBytes = 1000 * drive;
      metrics.sentBytes = 10 * drive;
      kessa::testing::writeFile(resource / "network.json", metrics.toJson().dump());
      kessa::testing::writeFile(resource / "native-session.lock", "");
      holders.push_back(std::make_unique<kessa::testing::PipedProgram>(
          std::vector<std::string>{"/usr/bin/flock", (resource / "native-session.lock").string(),
                                   "/bin/cat"},
          kessa::testing::PipedProgram::Options{}));
      tableText += "9" + std::to_string(drive) + " 1 0:9" + std::to_string(drive) + " / " +
                   targetOf(drive) +
                   " rw,relatime - cifs //127.0.0.1/Work rw,vers=3.0,username=" + user +
                   ",port=" + std::to_string(port) + ",soft,cache=none,actimeo=0\n";
    }
    for (int row = kMostDrives; row < kTableRows; ++row) {
      tableText += std::to_string(100 + row) + " 1 0:" + std::to_string(row) + " / /srv/volume" +
                   std::to_string(row) + " rw,relatime shared:" + std::to_string(row) +
                   " - ext4 /dev/vd" + std::to_string(row) + " rw,errors=remount-ro\n";
    }
    kessa::testing::writeFile(table, tableText);
    // Every lock held before a tick is timed.
    for (int drive = 0; drive < kMostDrives; ++drive) {
      const fs::path resource = support / "Mounts" / drives[drive];
      if (!kessa::testing::eventually([&] { return mountSystem.nativeSessionIsRunning(resource); },
                                      60)) {
        kessa::failBenchmark("a session lock was not taken");
      }
    }
    for (int drive = 0; drive < 50; ++drive)
      service.model().addDrive("Drive " + std::to_string(drive));
  }
  static std::string path(int drive) {
    return "/home/user/Varnex Kessa/Drive-" + std::to_string(10000000 + drive);
  }

  std::unique_ptr<KessaModel> model() {
    return std::make_unique<KessaModel>(services,
                                        ModelOptions{.supportDirectory = support,
                                                     .nativeHelperDirectory = folder / "helpers",
                                                     .mountRoot = folder / "mounts",
                                                     .removeCredential = {}});
  }
};

Rig& rig() {
  static Rig shared;
  return shared;
}

void PollTick(benchmark::State& state) {
  Rig& r = rig();
  const int count = static_cast<int>(state.range(0));
  std::unique_ptr<KessaModel> model = r.model();
  model->catalog.mountAvailable.set(true);
  for (int drive = 0; drive < count; ++drive) {
    model->adoptForTesting(r.drives[drive],
                           std::make_unique<StandingMount>(r.drives[drive], Rig::path(drive),
                                                           r.support / "Mounts" / r.drives[drive]));
  }
  model->startPolling();
  r.executor.runUntilIdle();
  for (auto _ : state) {
    const std::int64_t before = model->ticksForTesting();
    r.executor.advance(KessaModel::kTick);
    r.executor.runUntil([&] { return model->ticksForTesting() > before; }, 60);
  }
  for (int drive = 0; drive < count; ++drive) {
    if (model->catalog.mountStatus(r.drives[drive]) != ModelCatalog::kMounted) {
      state.SkipWithError("a mounted drive was not recognised");
      break;
    }
  }
  // At least each drive's active record.
  if (model->network.fileSyncItems.get().size() < static_cast<std::size_t>(count)) {
    state.SkipWithError("the sample lost records");
  }
}

void TableAndStat(benchmark::State& state) {
  Rig& r = rig();
  const int count = static_cast<int>(state.range(0));
  std::size_t rows = 0;
  for (auto _ : state) {
    rows += kessa::MountTable::parse(kessa::testing::readFile(r.table)).size();
    for (int drive = 0; drive < count; ++drive) {
      struct stat facts {};
      ::stat((r.support / "Mounts" / r.drives[drive]).c_str(), &facts);
    }
  }
  if (rows != static_cast<std::size_t>(kTableRows * state.iterations())) {
    state.SkipWithError("the table lost rows");
  }
}

void Connect(benchmark::State& state) {
  Rig& r = rig();
  std::unique_ptr<KessaModel> model = r.model();
  model->catalog.mountAvailable.set(false);
  for (auto _ : state) {
    MainTask connect = model->connect(r.service.url(), "T", false, std::nullopt);
    connect.start(r.executor, r.workers);
    r.executor.runUntil([&] { return connect.done(); }, 60);
    if (model->catalog.drives.get().size() != 50 || model->surfaces.error.get()) {
      state.SkipWithError(model->surfaces.error.get().value_or("the catalog lost drives").c_str());
      break;
    }
  }
}

void BareDrives(benchmark::State& state) {
  Rig& r = rig();
  const std::unique_ptr<kessa::KessaClient> client = r.bareClient();
  for (auto _ : state) {
    if (client->drives().size() != 50) {
      state.SkipWithError("the list lost drives");
      break;
    }
  }
}

constexpr int kRepetitions = 3;
void registerAll() {
  for (auto* bench :
       {benchmark::RegisterBenchmark("PollTick", kessa::stickyFailures<PollTick>),
        benchmark::RegisterBenchmark("TableAndStat", kessa::stickyFailures<TableAndStat>)}) {
    bench->Arg(0)
        ->Arg(1)
        ->Arg(8)
        ->Arg(32)
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(0.3)
        ->Repetitions(kRepetitions)
        ->ReportAggregatesOnly(true);
  }
  for (auto* bench :
       {benchmark::RegisterBenchmark("Connect", kessa::stickyFailures<Connect>),
        benchmark::RegisterBenchmark("BareDrives", kessa::stickyFailures<BareDrives>)}) {
    bench->Arg(50)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.5)
        ->Repetitions(kRepetitions)
        ->ReportAggregatesOnly(true);
  }
}

void report(kessa::RatioReporter& reporter) {
  const auto name = [](const char* workload, int drives, const char* time) {
    return std::string(workload) + "/" + std::to_string(drives) +
           "/min_time:0.300/repeats:3_median" + time;
  };
  for (int drives : {1, 8, 32}) {
    const std::string count = std::to_string(drives);
    reporter.printCpuDifference(
        "tick's main-thread CPU time per drive beyond the empty tick, " + count + " drives (us)",
        name("PollTick", drives, ""), name("PollTick", 0, ""), drives, kessa::Aim::atMost(250));
    reporter.printDifference(
        "tick's wall time per drive beyond the empty tick (reads off the main thread included), " +
            count + " drives (us)",
        name("PollTick", drives, ""), name("PollTick", 0, ""), drives, kessa::Aim::none());
    reporter.printDifference(
        "table read and stat per drive beyond the table alone, " + count + " drives (us)",
        name("TableAndStat", drives, ""), name("TableAndStat", 0, ""), drives, kessa::Aim::none());
    reporter.printRatio("tick / table read and stats, " + count + " drives",
                        name("PollTick", drives, ""), name("TableAndStat", drives, ""),
                        kessa::Aim::none());
  }
  reporter.printRatio("connect to 50 drives / bare drives()",
                      "Connect/50/min_time:0.500/repeats:3/real_time_median",
                      "BareDrives/50/min_time:0.500/repeats:3/real_time_median",
                      kessa::Aim::atMost(1.5));
}

}  // namespace
}  // namespace varnex

namespace kessa {
BenchProgram benchProgram() {
  return {.setUp = [] { varnex::registerAll(); }, .report = varnex::report};
}
}  // namespace kessa
