// Reads of one file through KessaClient::readRanges from each layer of the read road, each beside
// the plain way of moving the same bytes, in the same run.
//
// Workloads (service double on 127.0.0.1, one 256 MiB file of bytes from a fixed seed, 1 MiB
// reads in file order, a client with the managed cache location, offline copies not allowed):
//   ColdReads and CurlReads: every read from the service double (a new client and an emptied
//     cache before each pass), so each range is also stored on disk and in memory; beside the
//     same 256 GETs by plain libcurl on one reused easy handle.
//   DiskReads, PreadReads and PreadDigestReads: every read from the disk cache, which holds the
//     whole file (a new client, so an empty memory, before each pass); beside 256 preads of one
//     256 MiB file, and beside pread and SHA-256 of each of the cache's 256 range files, the
//     check every disk hit must make, so that ratio shows what the code adds to it. The managed
//     cache keeps the whole file: its limit is the managed one (a twentieth of the volume, at
//     most 20 GiB, while 10 GiB stay free), not the 128 MiB of a per-drive folder. A pass in
//     which any read reached the service fails, so a cache that no longer holds it all (a
//     small or full volume) cannot pass for warm.
//   MemoryReads and MemcpyReads: every read from memory. The memory cache holds 32 MiB, so a
//     pass reads the file's last 32 MiB eight times (256 reads of 1 MiB); beside 256 memcpys of
//     1 MiB out of a 32 MiB buffer.
// Each pass checks the bytes it moved by their count; the setup checks one range's bytes. The
// first pass of each run digests the bytes it moved, timer paused: a workload and its baseline
// must move the same bytes, and the digests are printed at the end.
// Loopback and disk timings swing with the machine's load, so each workload runs 3 times,
// interleaved at random with the others, and the ratios compare medians. The clients share a
// memory budget that hears no pressure, so the machine's load never empties the memory cache.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "KessaCore/caches/ContentCacheLocation.h"
#include "KessaCore/caches/ContentCacheMaintenance.h"
#include "KessaCore/caches/RangeFileName.h"
#include "KessaCore/client/KessaClient.h"
#include "KessaCore/client/content/ContentQuery.h"
#include "KessaCore/client/request/ServiceRequest.h"
#include "KessaCore/network/RequestScheduler.h"
#include "KessaCore/network/TransferBudget.h"
#include "bench/BenchFolder.h"
#include "bench/BenchProgram.h"
#include "bench/RatioReporter.h"
#include "platform/HeapRetention.h"
#include "platform/MemoryPressureSource.h"
#include "platform/Sha256.h"
#include "platform/UniqueFd.h"
#include "tests/service/TestService.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kFileBytes = std::int64_t{256} << 20;
constexpr std::int64_t kReadBytes = std::int64_t{1} << 20;
constexpr std::int64_t kReads = kFileBytes / kReadBytes;
constexpr std::int64_t kMemoryBytes = RangeCache::kDefaultLimit;

// The memory pressure of a machine that is never short of memory: the machine's own load must not
// empty the memory cache under a workload.
class NoPressure final : public MemoryPressureSource {
 public:
  void start(Handler) override {}
};

class Fixture {
 public:
  Fixture() {
    fs::create_directories(support());
    memory_ = SharedMemoryBudget::create(support(), std::make_unique<NoPressure>());

    drive_ = service_.model().addDrive("Bench");
    content_ = patternBytes(kFileBytes, 20240611);
    file_ = FileEntry::fromJson(service_.model().addFile(drive_, "/big.bin", content_));

    // The plain file the pread baseline reads.
    const fs::path plain = folder_.path() / "plain.bin";
    UniqueFd out(::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out.valid() || ::write(out.get(), content_.data(), content_.size()) != kFileBytes) {
      failBenchmark("plain file");
    }
    plain_ = UniqueFd(::open(plain.c_str(), O_RDONLY | O_CLOEXEC));
    if (!plain_.valid()) failBenchmark("plain file");

    const Bytes range = newClient()->readRanges(file_, 7 * kReadBytes, kReadBytes, false);
    if (!std::equal(range.begin(), range.end(), content_.begin() + 7 * kReadBytes)) {
      failBenchmark("range check");
    }
  }
  const FileEntry& file() const { return file_; }
  const Bytes& content() const { return content_; }
  int plain() const { return plain_.get(); }
  const std::string& token() const { return service_.token(); }

  std::unique_ptr<KessaClient> newClient() {
    return std::make_unique<KessaClient>(
        service_.url(), service_.token(), std::nullopt, std::nullopt,
        ContentCacheLocation::managed(support()),
        KessaClient::Environment{
            .scheduler = &scheduler_, .transferBudget = &budget_, .memoryBudget = memory_});
  }
  // Empties the managed cache, as the settings window does.
  void clearCache() { ContentCacheMaintenance::managed(support()).clear(); }
  fs::path cacheFolder() const { return support() / "ReadCache"; }

  // The content reads the service double has answered so far.
  std::size_t contentReads() const {
    std::size_t reads = 0;
    for (const testing::RecordedRequest& request : service_.log().all()) {
      if (request.method == "GET" && request.path == "/v1/content") ++reads;
    }
    return reads;
  }

  std::string url(std::int64_t offset) const {
    return ServiceRequest::url(service_.url(), ServiceRequest::kContentPath,
                               ContentQuery::read(file_, offset, kReadBytes));
  }

 private:
  fs::path support() const { return folder_.path() / "Support"; }

  BenchFolder folder_;
  testing::TestService service_;
  RequestScheduler scheduler_;
  TransferBudget budget_;
  std::shared_ptr<SharedMemoryBudget> memory_;
  std::string drive_;
  Bytes content_;
  FileEntry file_;
  UniqueFd plain_;
};

Fixture& fixture() {
  static Fixture fixture;
  return fixture;
}

// Reads `reads` ranges of 1 MiB from `first` on, wrapping at `window` bytes, into `digest` when
// given; the bytes moved.
std::int64_t readThrough(KessaClient& client, std::int64_t first, std::int64_t window,
                         PassDigest* digest = nullptr) {
  std::int64_t total = 0;
  for (std::int64_t read = 0; read < kReads; ++read) {
    const std::int64_t offset = first + (read * kReadBytes) % window;
    const Bytes bytes = client.readRanges(fixture().file(), offset, kReadBytes, false);
    if (digest) digest->add(bytes);
    total += static_cast<std::int64_t>(bytes.size());
  }
  return total;
}

// The range files of the disk cache, in file order (by the offset their names start with).
std::vector<fs::path> rangeFiles() {
  std::vector<std::pair<std::int64_t, fs::path>> found;
  for (const auto& entry : fs::recursive_directory_iterator(fixture().cacheFolder())) {
    const std::optional<RangeFileName> name =
        RangeFileName::parse(entry.path().filename().string());
    if (entry.is_regular_file() && name) found.emplace_back(name->offset, entry.path());
  }
  std::sort(found.begin(), found.end());
  std::vector<fs::path> files;
  for (auto& [offset, path] : found) files.push_back(std::move(path));
  return files;
}

void ColdReads(benchmark::State& state) {
  FirstPass digest(state, "whole file");
  for (auto _ : state) {
    state.PauseTiming();
    fixture().clearCache();
    auto client = fixture().newClient();
    state.ResumeTiming();
    if (readThrough(*client, 0, kFileBytes, digest.next()) != kFileBytes) {
      state.SkipWithError("short read");
    }
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}

void CurlReads(benchmark::State& state) {
  CURL* easy = curl_easy_init();
  curl_slist* headers =
      curl_slist_append(nullptr, ("Authorization: Bearer " + fixture().token()).c_str());
  std::string body;
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  FirstPass digest(state, "whole file by libcurl");
  for (auto _ : state) {
    PassDigest* pass = digest.next();
    std::int64_t total = 0;
    for (std::int64_t read = 0; read < kReads; ++read) {
      body.clear();
      curl_easy_setopt(easy, CURLOPT_URL, fixture().url(read * kReadBytes).c_str());
      if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("request failed");
      if (pass) pass->add(bytesOf(body));
      total += static_cast<std::int64_t>(body.size());
    }
    if (total != kFileBytes) state.SkipWithError("short read");
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void DiskReads(benchmark::State& state) {
  // Once the whole file is on disk, a pass with a new client finds nothing in memory.
  readThrough(*fixture().newClient(), 0, kFileBytes);
  FirstPass digest(state, "whole file from disk");
  for (auto _ : state) {
    state.PauseTiming();
    auto client = fixture().newClient();
    const std::size_t fetched = fixture().contentReads();
    state.ResumeTiming();
    if (readThrough(*client, 0, kFileBytes, digest.next()) != kFileBytes) {
      state.SkipWithError("short read");
    }
    state.PauseTiming();
    if (fixture().contentReads() != fetched) {
      state.SkipWithError("reads went to the service: the disk cache does not hold the file");
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void PreadReads(benchmark::State& state) {
  Bytes buffer(kReadBytes);
  FirstPass digest(state, "whole file by pread");
  for (auto _ : state) {
    PassDigest* pass = digest.next();
    std::int64_t total = 0;
    for (std::int64_t read = 0; read < kReads; ++read) {
      total += ::pread(fixture().plain(), buffer.data(), buffer.size(), read * kReadBytes);
      if (pass) pass->add(buffer);
    }
    if (total != kFileBytes) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void PreadDigestReads(benchmark::State& state) {
  // The same range files the disk reads serve, each opened, read whole and digested per read.
  readThrough(*fixture().newClient(), 0, kFileBytes);
  const std::vector<fs::path> files = rangeFiles();
  if (static_cast<std::int64_t>(files.size()) != kReads) state.SkipWithError("range files");
  Bytes buffer(kReadBytes);
  FirstPass digest(state, "whole file by pread of the range files");
  for (auto _ : state) {
    PassDigest* pass = digest.next();
    std::int64_t total = 0;
    for (const fs::path& file : files) {
      const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
      total += ::pread(fd.get(), buffer.data(), buffer.size(), 0);
      benchmark::DoNotOptimize(Sha256::hex(buffer));
      if (pass) pass->add(buffer);
    }
    if (total != kFileBytes) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void MemoryReads(benchmark::State& state) {
  const std::int64_t first = kFileBytes - kMemoryBytes;
  auto client = fixture().newClient();
  readThrough(*client, first, kMemoryBytes);
  if (client->rangeCache().usage().bytes != kMemoryBytes) {
    state.SkipWithError("memory does not hold the window");
  }
  FirstPass digest(state, "window from memory");
  for (auto _ : state) {
    if (readThrough(*client, first, kMemoryBytes, digest.next()) != kFileBytes) {
      state.SkipWithError("short read");
    }
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void MemcpyReads(benchmark::State& state) {
  const std::uint8_t* window = fixture().content().data() + (kFileBytes - kMemoryBytes);
  FirstPass digest(state, "window by memcpy");
  for (auto _ : state) {
    PassDigest* pass = digest.next();
    std::int64_t total = 0;
    for (std::int64_t read = 0; read < kReads; ++read) {
      // A fresh buffer per read, as each read of the client returns new bytes.
      Bytes bytes(kReadBytes);
      std::memcpy(bytes.data(), window + (read * kReadBytes) % kMemoryBytes, kReadBytes);
      benchmark::DoNotOptimize(bytes.data());
      if (pass) pass->add(bytes);
      total += static_cast<std::int64_t>(bytes.size());
    }
    if (total != kFileBytes) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}

constexpr int kRepetitions = 3;

KESSA_BENCHMARK(ColdReads)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
KESSA_BENCHMARK(CurlReads)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
KESSA_BENCHMARK(DiskReads)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
KESSA_BENCHMARK(PreadReads)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
KESSA_BENCHMARK(PreadDigestReads)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
KESSA_BENCHMARK(MemoryReads)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
KESSA_BENCHMARK(MemcpyReads)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

void prepare() {
  // As the programs that serve reads do.
  HeapRetention::keep();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  fixture();
}

void report(RatioReporter& reporter) {
  reporter.printRatio("cold reads from the service / plain libcurl GETs",
                      "ColdReads/iterations:1/repeats:3/real_time_median",
                      "CurlReads/iterations:1/repeats:3/real_time_median", Aim::atMost(1.5));
  reporter.printRatio("warm reads from disk / pread of one file",
                      "DiskReads/iterations:1/repeats:3/real_time_median",
                      "PreadReads/repeats:3/real_time_median", Aim::none());
  reporter.printRatio("warm reads from disk / pread and digest of the range files",
                      "DiskReads/iterations:1/repeats:3/real_time_median",
                      "PreadDigestReads/repeats:3/real_time_median", Aim::atMost(1.5));
  reporter.printRatio("warm reads from memory / memcpy", "MemoryReads/repeats:3/real_time_median",
                      "MemcpyReads/repeats:3/real_time_median", Aim::atMost(2));
  reporter.requireSameBytes("whole file", "whole file by libcurl");
  reporter.requireSameBytes("whole file from disk", "whole file by pread");
  reporter.requireSameBytes("whole file from disk", "whole file by pread of the range files");
  reporter.requireSameBytes("window from memory", "window by memcpy");
}

}  // namespace

BenchProgram benchProgram() { return {.setUp = prepare, .report = report}; }

}  // namespace kessa
