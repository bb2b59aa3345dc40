// Disk range cache reads through the managed layout beside the per-drive layout, and what a
// managed insert costs when the volume has less than 10 GiB free.
//
// Workloads (fixed seed; warm page cache; one drive; 32 stored ranges per layout):
//   Reads/<layout>/<processes>/<bytes>: 1, 2 or 4 processes at once, each with its own cache,
//     each reading 400 stored ranges of 4 KiB or 1 MiB in turn. layout 0 is per drive (the drive
//     folder's lock only), layout 1 managed (pool.lock, the settings, the volume's identity and
//     size and the marker at every call, then the drive folder's lock). Both layouts hold the
//     same bytes. Every child checks each read's length (a miss fails the run) and sends back
//     the digest of the bytes it read; both layouts must have moved the same ones.
//   Insert/<case>/<files>: one managed insert of a new 4 KiB range into a pool that holds
//     <files> range files of 4 KiB (0, 1,000 or 10,000), counted in its account. case 0: the
//     volume has plenty free, so the range is stored (Insert/0/0 is the plain insert); case 1:
//     the volume keeps its 10 GiB reserve but 2 KiB more, so the range does not fit, nothing is
//     stored and there is nothing to give back; case 2: 9 GiB free, so the insert stores nothing
//     and gives back the missing gibibyte, which empties the pool (refilled outside the timing
//     before each insert, its account to be counted afresh).
//   Unlink/<files>: the same <files> range files refilled, then unlinked one by one: the least
//     emptying the pool costs.
// The ratios printed at the end compare managed reads with per-drive reads for the same
// processes and size (the medians of passes interleaved at random with every other workload's,
// so a change in the machine's load touches both layouts alike); each insert into a filled pool
// with the plain insert (aim: at most 1.5, whatever the pool holds); and the insert that empties
// the pool with the unlinks of its files.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "KessaCore/caches/DiskRangeCache.h"
#include "KessaCore/caches/ManagedCachePool.h"
#include "KessaCore/caches/RangeFileName.h"
#include "bench/BenchFolder.h"
#include "bench/BenchProgram.h"
#include "bench/RatioReporter.h"
#include "platform/Sha256.h"
#include "tests/support/PosedVolumes.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

constexpr int kRanges = 32;
constexpr int kReadsPerProcess = 400;
const std::string kDrive = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
const std::string kEndpoint = "https://kessa.example/api/";
const std::string kToken = "bench-token";

// Each size has a version of its own, so no read is served by a larger file.
RangeKey keyOf(int index, std::int64_t size) {
  std::string version = "v";
  version += std::to_string(size);
  return RangeKey{kDrive, std::move(version), index * size, size};
}

// Both layouts filled with the same ranges of each size, on the machine's real volume facts.
class ReadFixture {
 public:
  ReadFixture() {
    for (const ContentCacheLocation& location : {perDrive(), managed()}) {
      std::mt19937_64 random(20240611);
      DiskRangeCache cache(location, kEndpoint, kToken, 1LL << 40);
      for (const std::int64_t size : {std::int64_t{4096}, std::int64_t{1'048'576}}) {
        for (int index = 0; index < kRanges; ++index) {
          const RangeKey key = keyOf(index, size);
          cache.insert(patternBytes(static_cast<std::size_t>(size), random), key, std::nullopt);
          if (!cache.read(key, std::nullopt))
            failBenchmark("fixture check failed: the range is missing");
        }
      }
    }
  }
  ContentCacheLocation perDrive() const {
    return ContentCacheLocation::mountsRoot(root_.path() / "Mounts");
  }
  ContentCacheLocation managed() const {
    return ContentCacheLocation::managed(root_.path() / "support");
  }

 private:
  BenchFolder root_;
};

ReadFixture& readFixture() {
  static ReadFixture shared;
  return shared;
}

// Seconds from releasing `processes` readers at once until the last has ended, and in `digest`
// the digest of the children's digests in process order.
double readAtOnce(const ContentCacheLocation& location, int processes, std::int64_t size,
                  std::string& digest) {
  int start[2];
  if (::pipe(start) != 0) failBenchmark("pipe failed");
  std::vector<pid_t> children;
  std::vector<int> results;
  for (int process = 0; process < processes; ++process) {
    int result[2];
    if (::pipe(result) != 0) failBenchmark("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) failBenchmark("fork failed");
    if (pid == 0) {
      ::close(start[1]);
      ::close(result[0]);
      DiskRangeCache cache(location, kEndpoint, kToken, 1LL << 40);
      char byte = 0;
      if (::read(start[0], &byte, 1) != 0) ::_exit(2);  // returns when the parent closes its end
      std::vector<Bytes> moved;
      for (int read = 0; read < kReadsPerProcess; ++read) {
        std::optional<Bytes> bytes =
            cache.read(keyOf((read + process * 7) % kRanges, size), std::nullopt);
        if (!bytes || static_cast<std::int64_t>(bytes->size()) != size) ::_exit(1);
        // Digested after the reads, so the timing holds the reads alone: the distinct ranges.
        if (read < kRanges) moved.push_back(std::move(*bytes));
      }
      Sha256 hash;
      for (const Bytes& bytes : moved) hash.update(bytes);
      const std::string hex = hash.finishHex();
      if (::write(result[1], hex.data(), hex.size()) != static_cast<ssize_t>(hex.size())) {
        ::_exit(3);
      }
      ::_exit(0);
    }
    ::close(result[1]);
    children.push_back(pid);
    results.push_back(result[0]);
  }
  ::close(start[0]);
  const auto begun = std::chrono::steady_clock::now();
  ::close(start[1]);
  bool ok = true;
  for (const pid_t pid : children) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begun;
  Sha256 joined;
  for (const int result : results) {
    char hex[64];
    ok = ok && ::read(result, hex, sizeof hex) == static_cast<ssize_t>(sizeof hex);
    joined.update(std::string_view(hex, sizeof hex));
    ::close(result);
  }
  digest = joined.finishHex();
  if (!ok) return -1;
  return elapsed.count();
}

std::string readsName(int processes, std::int64_t size) {
  return std::to_string(processes) + " processes reading " + std::to_string(size) + " bytes";
}

void Reads(benchmark::State& state) {
  const bool managed = state.range(0) == 1;
  const int processes = static_cast<int>(state.range(1));
  const std::int64_t size = state.range(2);
  const ContentCacheLocation location =
      managed ? readFixture().managed() : readFixture().perDrive();
  const std::string workload = readsName(processes, size) + (managed ? ", managed" : "");
  for (auto _ : state) {
    std::string digest;
    const double seconds = readAtOnce(location, processes, size, digest);
    if (seconds < 0) {
      state.SkipWithError("a reader missed");
      break;
    }
    state.SetIterationTime(seconds);
    MovedBytes::shared().record(workload, digest);
  }
  state.SetItemsProcessed(state.iterations() * processes * kReadsPerProcess);
}

// A managed cache on posed volumes, for inserts with a chosen amount of free space.
class InsertFixture {
 public:
  InsertFixture() {
    volumes_.free = 500 * testing::kGiB;
    cache_ =
        std::make_unique<DiskRangeCache>(ContentCacheLocation::managed(root_.path() / "support"),
                                         kEndpoint, kToken, 1LL << 40, Clock::system(), volumes_);
    if (!cache_->generation(kDrive)) failBenchmark("fixture check failed: no generation");
  }
  DiskRangeCache& cache() { return *cache_; }
  // The free bytes the volume reports from now on.
  void setFree(std::int64_t free) { volumes_.free = free; }
  // Puts `count` range files of 4 KiB into the pool's drive folder, as earlier stores left them,
  // and (some put) takes the account away, so that the next change counts the pool afresh.
  // Returns them.
  std::vector<fs::path> fill(int count) {
    const fs::path folder = root_.path() / "support" / "ReadCache" / "Ranges" / kDrive /
                            "ContentCache" / "realm" / "v0";
    fs::create_directories(folder);
    const Bytes bytes(4096, 7);
    const std::string digest = Sha256::hex(bytes);
    std::vector<fs::path> files;
    for (int index = 0; index < count; ++index) {
      files.push_back(folder / RangeFileName{index * 4096LL, 4096, digest}.text());
      const int fd = ::open(files.back().c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != 4096) failBenchmark("fill failed");
      ::close(fd);
    }
    if (count > 0) fs::remove(root_.path() / "support" / "ReadCache" / "usage.json");
    return files;
  }
  // The range files left in the pool, in name order.
  std::vector<fs::path> stored() const {
    const fs::path drive =
        root_.path() / "support" / "ReadCache" / "Ranges" / kDrive / "ContentCache";
    std::vector<fs::path> files;
    if (fs::exists(drive)) {
      for (const auto& entry : fs::recursive_directory_iterator(drive)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    }
    std::sort(files.begin(), files.end());
    return files;
  }

 private:
  BenchFolder root_;
  testing::PosedVolumes volumes_;
  std::unique_ptr<DiskRangeCache> cache_;
};

void Insert(benchmark::State& state) {
  const int situation = static_cast<int>(state.range(0));
  const int files = static_cast<int>(state.range(1));
  InsertFixture fixture;
  std::mt19937_64 random(7);
  std::int64_t offset = 1LL << 40;
  const auto insertNew = [&] {
    fixture.cache().insert(patternBytes(4096, random), RangeKey{kDrive, "v1", offset += 4096, 4096},
                           std::nullopt);
  };
  // The pool's files, counted by a first store in its account.
  fixture.fill(files);
  insertNew();
  if (situation == 1) fixture.setFree(ManagedCachePool::kReserve + 2048);
  if (situation == 2) fixture.setFree(9 * testing::kGiB);
  for (auto _ : state) {
    state.PauseTiming();
    if (situation == 2) fixture.fill(files);
    const Bytes bytes = patternBytes(4096, random);
    const RangeKey key{kDrive, "v1", offset += 4096, 4096};
    state.ResumeTiming();
    fixture.cache().insert(bytes, key, std::nullopt);
  }
  // Plenty free: every range was stored. Short of the reserve: nothing is left. Else the pool
  // keeps what it held.
  const std::vector<fs::path> stored = fixture.stored();
  const std::size_t expected = situation == 0   ? files + 1 + state.iterations()
                               : situation == 1 ? files + 1
                                                : 0;
  if (stored.size() != expected) state.SkipWithError("unexpected pool content");
  Sha256 digest;
  for (const fs::path& file : stored) {
    std::ifstream in(file, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    digest.update(content);
  }
  MovedBytes::shared().record(
      "stored by inserts " + std::to_string(situation) + "/" + std::to_string(files),
      digest.finishHex());
}

void Unlink(benchmark::State& state) {
  InsertFixture fixture;
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<fs::path> files = fixture.fill(static_cast<int>(state.range(0)));
    state.ResumeTiming();
    for (const fs::path& file : files) {
      if (::unlink(file.c_str()) != 0) failBenchmark("unlink failed");
    }
  }
}

constexpr int kReadPasses = 9;

KESSA_BENCHMARK(Reads)
    ->ArgsProduct({{0, 1}, {1, 2, 4}, {4096, 1'048'576}})
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kReadPasses)
    ->Unit(benchmark::kMillisecond);
constexpr int kInsertPasses = 3;

BENCHMARK(Insert)
    ->ArgsProduct({{0, 1, 2}, {0, 1000, 10'000}})
    ->Iterations(20)
    ->Repetitions(kInsertPasses)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Unlink)
    ->Arg(1000)
    ->Arg(10'000)
    ->Iterations(20)
    ->Repetitions(kInsertPasses)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

void report(RatioReporter& reporter) {
  // Reads per second of the managed layout over those of the per-drive one: per-drive time over
  // managed time.
  for (const std::string size : {"4096", "1048576"}) {
    for (const std::string processes : {"1", "2", "4"}) {
      const std::string tail = "/" + processes + "/" + size +
                               "/iterations:1/repeats:" + std::to_string(kReadPasses) +
                               "/manual_time_median";
      reporter.printRatio(
          "managed/per-drive reads per second, " + processes + " processes, " + size + " bytes",
          "Reads/0" + tail, "Reads/1" + tail, Aim::atLeast(size == "4096" ? 0.75 : 0.9));
      const std::string reads = readsName(std::stoi(processes), std::stoll(size));
      reporter.requireSameBytes(reads + ", managed", reads);
    }
  }
  // Medians of the passes.
  const auto run = [](const std::string& workload) {
    return workload + "/iterations:20/repeats:" + std::to_string(kInsertPasses) + "_median";
  };
  const std::string plain = run("Insert/0/0");
  for (const std::string files : {"1000", "10000"}) {
    reporter.printRatio("insert into a pool of " + files + " files / into an empty pool",
                        run("Insert/0/" + files), plain, Aim::atMost(1.5));
  }
  for (const std::string files : {"0", "1000", "10000"}) {
    reporter.printRatio("insert that does not fit, pool of " + files + " files / plain insert",
                        run("Insert/1/" + files), plain, Aim::atMost(1.5));
  }
  reporter.printRatio("insert with 9 GiB free into an empty pool / plain insert", run("Insert/2/0"),
                      plain, Aim::atMost(1.5));
  for (const std::string files : {"1000", "10000"}) {
    reporter.printRatio(
        "insert with 9 GiB free, emptying a pool of " + files + " files / unlinking them",
        run("Insert/2/" + files), run("Unlink/" + files), Aim::none());
  }
}

}  // namespace

BenchProgram benchProgram() { return {.report = report}; }

}  // namespace kessa
