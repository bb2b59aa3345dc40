// Disk range cache hits beside a plain pread of the same bytes from the same range file.
//
// Workloads (one 8 MiB range file, fixed seed, warm page cache):
//   DiskHit/1MiB and Pread/1MiB: 1 MiB at offset 3 MiB.
//   DiskHit/4KiB and Pread/4KiB: 4 KiB at offset 3 MiB.
//   PreadDigest: pread of the whole range file and SHA-256 of it, the check every hit must make.
// Every hit reads and digests the whole range file, however little of it is asked for; the
// ratios printed at the end show what that costs against reading only the bytes asked for, and
// what the cache adds to the check itself. Each iteration checks the length it got; the setup
// checks the bytes once; the first iteration of each run digests the bytes it moved, and a hit
// and its pread must have moved the same ones.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "KessaCore/caches/DiskRangeCache.h"
#include "KessaCore/caches/RangeFileName.h"
#include "bench/BenchFolder.h"
#include "bench/BenchProgram.h"
#include "bench/RatioReporter.h"
#include "platform/Sha256.h"
#include "platform/UniqueFd.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kFileLength = 8 * 1'048'576;
constexpr std::int64_t kOffset = 3 * 1'048'576;
const std::string kDrive = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
const std::string kEndpoint = "https://kessa.example/api/";
const std::string kToken = "bench-token";

// One range file in a temporary mounts root, with the cache and a descriptor on the file.
class Fixture {
 public:
  Fixture() {
    content_ = patternBytes(static_cast<std::size_t>(kFileLength), 20240611);
    cache_ = std::make_unique<DiskRangeCache>(ContentCacheLocation::mountsRoot(root_.path()),
                                              kEndpoint, kToken, DiskRangeCache::kDefaultLimit);
    cache_->insert(content_, RangeKey{kDrive, "v1", 0, kFileLength}, std::nullopt);
    file_ = root_.path() / kDrive / "ContentCache" / cache_->realm() /
            Sha256::hexJoined(kDrive, "v1") /
            RangeFileName{0, kFileLength, Sha256::hex(content_)}.text();
    fd_ = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    const auto hit = cache_->read(RangeKey{kDrive, "v1", kOffset, 4096}, std::nullopt);
    if (fd_ < 0 || !hit || !std::equal(hit->begin(), hit->end(), content_.begin() + kOffset)) {
      failBenchmark("fixture check");
    }
  }
  ~Fixture() { ::close(fd_); }

  DiskRangeCache& cache() { return *cache_; }
  int fd() const { return fd_; }
  const fs::path& file() const { return file_; }

 private:
  BenchFolder root_;
  Bytes content_;
  std::unique_ptr<DiskRangeCache> cache_;
  fs::path file_;
  int fd_ = -1;
};

Fixture& fixture() {
  static Fixture shared;
  return shared;
}

void DiskHit(benchmark::State& state) {
  const std::int64_t length = state.range(0);
  const RangeKey key{kDrive, "v1", kOffset, length};
  FirstPass digest(state, "range of " + std::to_string(length));
  for (auto _ : state) {
    std::optional<Bytes> bytes = fixture().cache().read(key, std::nullopt);
    if (!bytes || static_cast<std::int64_t>(bytes->size()) != length) {
      state.SkipWithError("miss");
      break;
    }
    if (PassDigest* pass = digest.next()) pass->add(*bytes);
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetBytesProcessed(state.iterations() * length);
}

void Pread(benchmark::State& state) {
  const std::int64_t length = state.range(0);
  Bytes buffer(static_cast<std::size_t>(length));
  FirstPass digest(state, "range of " + std::to_string(length) + " by pread");
  for (auto _ : state) {
    if (::pread(fixture().fd(), buffer.data(), buffer.size(), kOffset) != length) {
      state.SkipWithError("short read");
      break;
    }
    if (PassDigest* pass = digest.next()) pass->add(buffer);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * length);
}

// Opens, reads and digests the whole range file, as a hit must, and keeps nothing of it.
void PreadDigest(benchmark::State& state) {
  Bytes buffer(static_cast<std::size_t>(kFileLength));
  FirstPass digest(state, "range file by pread");
  for (auto _ : state) {
    const UniqueFd fd(::open(fixture().file().c_str(), O_RDONLY | O_CLOEXEC));
    if (::pread(fd.get(), buffer.data(), buffer.size(), 0) != kFileLength) {
      state.SkipWithError("short read");
      break;
    }
    benchmark::DoNotOptimize(Sha256::hex(buffer));
    if (PassDigest* pass = digest.next()) pass->add(buffer);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(DiskHit)->Arg(1'048'576)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(Pread)->Arg(1'048'576)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(PreadDigest)->Arg(1'048'576)->Arg(4096)->Unit(benchmark::kMicrosecond);

void report(RatioReporter& reporter) {
  for (const std::string size : {"1048576", "4096"}) {
    reporter.printRatio("DiskHit/Pread for " + size + " bytes", "DiskHit/" + size, "Pread/" + size,
                        Aim::none());
    reporter.printRatio("DiskHit/PreadDigest for " + size + " bytes", "DiskHit/" + size,
                        "PreadDigest/" + size, Aim::atMost(1.5));
    reporter.requireSameBytes("range of " + size, "range of " + size + " by pread");
  }
}

}  // namespace

BenchProgram benchProgram() { return {.interleaved = false, .report = report}; }

}  // namespace kessa
