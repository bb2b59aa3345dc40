// Reads of a file through its saved changes in a drive's journal namespace, beside reads of the
// same bytes of a file without saved changes, through the same namespace, in the same run: the
// cost of assembling reads from the base version and the saved writes.
//
// Workloads (service double on 127.0.0.1, two 64 MiB files of the same bytes from a fixed seed,
// a client with the managed cache location, sequential 1 MiB reads through localBytes):
//   DirtyReads: the file with 1,000 scattered pending writes of 1 to 4,096 bytes over it (fixed
//     seed), so each read loads the node, its links and the payloads inside the read, and
//     fetches the base ranges between them.
//   CleanReads: the file with no saved change, whose reads are one base range each.
// The changed file is read whole once before its changes, as an editor opens a file first, and
// both files once more before the timing, so every base range is held by the disk cache and
// neither workload waits on the service. Each pass checks the bytes it moved by their
// count; the setup checks one read of the changed file against its reference bytes. Each
// workload runs 3 times, interleaved at random, and the ratio compares medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "KessaCore/caches/ContentCacheLocation.h"
#include "KessaCore/client/KessaClient.h"
#include "KessaCore/journal/MutationJournal.h"
#include "KessaCore/namespace/JournalNamespace.h"
#include "KessaCore/network/RequestScheduler.h"
#include "KessaCore/network/TransferBudget.h"
#include "bench/BenchFolder.h"
#include "bench/BenchProgram.h"
#include "bench/RatioReporter.h"
#include "tests/service/TestService.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kFileBytes = std::int64_t{64} << 20;
constexpr std::int64_t kReadBytes = std::int64_t{1} << 20;
constexpr int kWrites = 1000;

class Fixture {
 public:
  Fixture() {
    fs::create_directories(folder_.path() / "Support");

    drive_ = service_.model().addDrive("Bench");
    Bytes content = patternBytes(kFileBytes, 20240611);
    service_.model().addFile(drive_, "/clean.bin", content);
    service_.model().addFile(drive_, "/dirty.bin", content);

    client_ = std::make_unique<KessaClient>(
        service_.url(), service_.token(), std::nullopt, std::nullopt,
        ContentCacheLocation::managed(folder_.path() / "Support"),
        KessaClient::Environment{.scheduler = &scheduler_, .transferBudget = &budget_});
    journal_ = MutationJournal::openWriter(folder_.path() / "write-journal",
                                           client_->journalIdentity(drive_), drive_,
                                           MutationJournal::kDriveQuotas);
    namespace_ = std::make_unique<JournalNamespace>(*journal_);
    const FileEntry root = FileEntry::fromJson(service_.model().entry(drive_, "/"));
    if (!namespace_->remember(client_->files(drive_, "/", "", false), root))
      failBenchmark("listing");
    clean_ = namespace_->localEntry("/clean.bin").inode;
    dirty_ = namespace_->localEntry("/dirty.bin").inode;

    // The file is read whole before it is changed, as an editor opens it first.
    if (readAll(dirty_) != kFileBytes) failBenchmark("first read");
    std::mt19937_64 random(20240611);
    for (int write = 0; write < kWrites; ++write) {
      const std::int64_t length = std::uniform_int_distribution<std::int64_t>(1, 4096)(random);
      const std::int64_t offset =
          std::uniform_int_distribution<std::int64_t>(0, kFileBytes - length)(random);
      Bytes bytes(static_cast<std::size_t>(length));
      for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
      namespace_->localWrite(dirty_, offset, bytes);
      std::copy(bytes.begin(), bytes.end(), content.begin() + offset);
    }
    if (readAll(clean_) != kFileBytes || readAll(dirty_) != kFileBytes) failBenchmark("warm-up");
    const Bytes range = namespace_->localBytes(dirty_, 7 * kReadBytes, kReadBytes, *client_);
    if (!std::equal(range.begin(), range.end(), content.begin() + 7 * kReadBytes)) {
      failBenchmark("range check");
    }
  }
  ~Fixture() {
    namespace_.reset();
    journal_.reset();
    client_.reset();
  }

  // Reads the node of `inode` whole in 1 MiB reads; the bytes moved.
  std::int64_t readAll(const std::string& inode) {
    std::int64_t total = 0;
    for (std::int64_t offset = 0; offset < kFileBytes; offset += kReadBytes) {
      total += static_cast<std::int64_t>(
          namespace_->localBytes(inode, offset, kReadBytes, *client_).size());
    }
    return total;
  }
  const std::string& clean() const { return clean_; }
  const std::string& dirty() const { return dirty_; }

 private:
  BenchFolder folder_;
  testing::TestService service_;
  RequestScheduler scheduler_;
  TransferBudget budget_;
  std::string drive_;
  std::unique_ptr<KessaClient> client_;
  std::unique_ptr<MutationJournal> journal_;
  std::unique_ptr<JournalNamespace> namespace_;
  std::string clean_;
  std::string dirty_;
};

Fixture& fixture() {
  static Fixture fixture;
  return fixture;
}

void DirtyReads(benchmark::State& state) {
  for (auto _ : state) {
    if (fixture().readAll(fixture().dirty()) != kFileBytes) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void CleanReads(benchmark::State& state) {
  for (auto _ : state) {
    if (fixture().readAll(fixture().clean()) != kFileBytes) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}

constexpr int kRepetitions = 3;

BENCHMARK(DirtyReads)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(CleanReads)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

void prepare() { fixture(); }

void report(RatioReporter& reporter) {
  reporter.printRatio("reads through 1,000 saved writes / reads of the unchanged file",
                      "DirtyReads/iterations:2/repeats:3/real_time_median",
                      "CleanReads/iterations:2/repeats:3/real_time_median", Aim::atMost(2));
}

}  // namespace

BenchProgram benchProgram() { return {.setUp = prepare, .report = report}; }

}  // namespace kessa
