// The journal drive on the mount's read and write roads beside the client's own reads and plain
// SQLite commits measured in the same run.
//
// Workloads (fixed seed; the service double on 127.0.0.1 holds one 256 MiB file):
//   DriveReadCold and ClientReadCold: the whole file in 1 MiB reads from offset 0, each pass
//     with a new client whose caches are empty (memory caching only): the drive's readForMount
//     (cache look-up, read-ahead sizing, the tree's read plan, then the client's ranged read)
//     beside the client's readRanges of the same ranges.
//   DriveReadWarm and ClientReadWarm: the same on one client with a disk range cache that
//     already holds what one earlier pass fetched (the memory cache holds the last 32 MiB).
//   DriveWrite and SqliteCommit: 500 acknowledged 4 KiB writes per pass into one file, each the
//     drive's write (durable when it returns, so the mount's following "sync" adds nothing);
//     the baseline commits a row with the same payload in plain SQLite with the journal's
//     settings. The worker is kept offline, so no upload competes.
// Every read pass checks the digest of its bytes against its baseline's; each workload runs 5
// times, interleaved at random; the ratios compare medians as rates (above 1: faster).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/drive/JournalDrive.h"
#include "bench/BenchFolder.h"
#include "bench/BenchProgram.h"
#include "bench/PlainSqliteCommit.h"
#include "bench/RatioReporter.h"
#include "tests/service/TestService.h"

namespace kessa {
namespace {

constexpr std::int64_t kFileBytes = std::int64_t{256} << 20;
constexpr std::int64_t kReadBytes = std::int64_t{1} << 20;
constexpr std::size_t kWriteBytes = 4096;
constexpr int kWrites = 500;

class Service {
 public:
  Service() : drive_(service_.model().addDrive("Bench")) {
    service_.model().addFile(drive_, "/big.bin", patternBytes(kFileBytes, 7));
    service_.model().addFile(drive_, "/small.bin", {});
  }
  const std::string& drive() const { return drive_; }
  std::unique_ptr<KessaClient> client(std::optional<ContentCacheLocation> cache = std::nullopt) {
    return std::make_unique<KessaClient>(service_.url(), service_.token(), std::nullopt,
                                         std::nullopt, std::move(cache));
  }

 private:
  testing::TestService service_;
  std::string drive_;
};

Service& service() {
  static Service service;
  return service;
}

// A started drive of the service's drive on `client`, in its own folder.
struct Mounted {
  explicit Mounted(KessaClient& client)
      : drive(folder.path() / "write-journal", client, service().drive(), options()) {
    drive.start();
  }
  static JournalDrive::Options options() {
    JournalDrive::Options options;
    options.initialNetworkAvailable = true;
    return options;
  }
  BenchFolder folder;
  JournalDrive drive;
};

// One pass over the file: `read(offset)` gives the bytes of each 1 MiB range.
template <class Read>
bool readWhole(PassDigest* digest, Read read) {
  for (std::int64_t offset = 0; offset < kFileBytes; offset += kReadBytes) {
    const Bytes bytes = read(offset);
    if (static_cast<std::int64_t>(bytes.size()) != kReadBytes) return false;
    if (digest) digest->add(bytes);
  }
  return true;
}

void DriveReadCold(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto client = service().client();
    auto mounted = std::make_unique<Mounted>(*client);
    const std::string inode = mounted->drive.entryAt("/big.bin").inode;
    PassDigest digest(state, "cold");
    state.ResumeTiming();
    if (!readWhole(&digest, [&](std::int64_t offset) {
          return mounted->drive.readForMount(inode, offset, kReadBytes);
        })) {
      state.SkipWithError("short read");
    }
    state.PauseTiming();
    digest.finish();
    mounted.reset();
    client.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void ClientReadCold(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto client = service().client();
    const FileEntry file = Mounted(*client).drive.entryAt("/big.bin");
    PassDigest digest(state, "cold baseline");
    state.ResumeTiming();
    if (!readWhole(&digest, [&](std::int64_t offset) {
          return client->readRanges(file, offset, kReadBytes, true);
        })) {
      state.SkipWithError("short read");
    }
    state.PauseTiming();
    digest.finish();
    client.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}

// One client with a disk cache, and a drive on it, whose caches hold what one untimed pass
// fetched (the memory cache alone holds 32 MiB).
struct Warm {
  Warm()
      : client(service().client(ContentCacheLocation::driveDirectory(cache.path()))),
        mounted(*client) {
    inode = mounted.drive.entryAt("/big.bin").inode;
    file = mounted.drive.entry(inode);
    readWhole(nullptr, [&](std::int64_t offset) {
      return mounted.drive.readForMount(inode, offset, kReadBytes);
    });
  }
  BenchFolder cache;
  std::unique_ptr<KessaClient> client;
  Mounted mounted;
  std::string inode;
  FileEntry file;
};

Warm& warm() {
  static Warm warm;
  return warm;
}

void DriveReadWarm(benchmark::State& state) {
  FirstPass first(state, "warm");
  for (auto _ : state) {
    if (!readWhole(first.next(), [&](std::int64_t offset) {
          return warm().mounted.drive.readForMount(warm().inode, offset, kReadBytes);
        })) {
      state.SkipWithError("short read");
    }
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void ClientReadWarm(benchmark::State& state) {
  FirstPass first(state, "warm baseline");
  for (auto _ : state) {
    if (!readWhole(first.next(), [&](std::int64_t offset) {
          return warm().client->readRanges(warm().file, offset, kReadBytes, true);
        })) {
      state.SkipWithError("short read");
    }
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void DriveWrite(benchmark::State& state) {
  const Bytes payload = patternBytes(kWriteBytes, 3);
  for (auto _ : state) {
    state.PauseTiming();
    auto client = service().client();
    auto mounted = std::make_unique<Mounted>(*client);
    mounted->drive.entryAt("/small.bin");  // lists the root
    mounted->drive.setNetworkAvailable(false);
    const FileEntry file = mounted->drive.create("/written.bin", false);
    state.ResumeTiming();
    for (int i = 0; i < kWrites; ++i) {
      mounted->drive.write(file.inode, (i % 256) * std::int64_t{kWriteBytes}, payload);
    }
    state.PauseTiming();
    if (mounted->drive.status().pending != kWrites + 1) state.SkipWithError("writes lost");
    mounted.reset();
    client.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kWrites);
}

void SqliteCommit(benchmark::State& state) {
  const Bytes payload = patternBytes(kWriteBytes, 3);
  const Bytes command = bytesOf(R"({"write":{"path":"/written.bin","offset":0}})");
  for (auto _ : state) {
    state.PauseTiming();
    BenchFolder folder;
    auto plain = std::make_unique<PlainSqliteCommit>(folder.path() / "plain.sqlite");
    state.ResumeTiming();
    for (int i = 0; i < kWrites; ++i) {
      if (!plain->commit(command, payload)) state.SkipWithError("commit failed");
    }
    state.PauseTiming();
    plain.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kWrites);
}

constexpr int kRepetitions = 5;

#define KESSA_PASS_BENCHMARK(name)    \
  BENCHMARK(name)                     \
      ->UseRealTime()                 \
      ->Unit(benchmark::kMillisecond) \
      ->Iterations(1)                 \
      ->Repetitions(kRepetitions)     \
      ->ReportAggregatesOnly(true)

KESSA_PASS_BENCHMARK(DriveReadCold);
KESSA_PASS_BENCHMARK(ClientReadCold);
KESSA_PASS_BENCHMARK(DriveReadWarm);
KESSA_PASS_BENCHMARK(ClientReadWarm);
KESSA_PASS_BENCHMARK(DriveWrite);
KESSA_PASS_BENCHMARK(SqliteCommit);

std::string median(const std::string& name) {
  return name + "/iterations:1/repeats:5/real_time_median";
}

void prepare() { service(); }

void report(RatioReporter& reporter) {
  // Time of the baseline over time of the drive: the drive's rate as a share of the baseline's.
  reporter.printRatio("drive cold read rate / client read rate", median("ClientReadCold"),
                      median("DriveReadCold"), Aim::none());
  reporter.printRatio("drive warm read rate / client read rate", median("ClientReadWarm"),
                      median("DriveReadWarm"), Aim::atLeast(0.9));
  reporter.printRatio("drive write rate / plain SQLite commit rate", median("SqliteCommit"),
                      median("DriveWrite"), Aim::atLeast(0.8));
  reporter.requireSameBytes("cold", "cold baseline");
  reporter.requireSameBytes("warm", "warm baseline");
}

}  // namespace

BenchProgram benchProgram() { return {.setUp = prepare, .report = report}; }

}  // namespace kessa
