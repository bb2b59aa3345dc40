// The whole product path beside stock Samba, with the same client in the same run: smbclient
// against VarnexNativeMount in its 3-argument form, which starts VarnexJournalHost over a drive's
// private folder (journal, caches) against the service double in this process; and smbclient
// against stock Samba serving a local folder that holds the same file.
//
// Workloads (127.0.0.1, one 256 MiB file "big" of bytes from a fixed seed, smbclient -m SMB3,
// each pass a new smbclient process, so the sign-in is part of the time; the time is smbclient's
// run alone):
//   ProductColdGet: a get of the file into /dev/shm from a helper and host started for the pass
//     over a new private folder: empty caches, every byte from the service double.
//   SambaColdGet: the same get from Samba after the file's pages were dropped from the page cache
//     (posix_fadvise), so Samba reads the disk.
//   ProductWarmGet: the same get from a helper that has served the file once before, its host
//     keeping the range cache in a managed cache store (as "cacheSupportDirectory" in mount.json
//     asks). ProductWarmGetDriveCache: the same with the range cache in the private folder, as
//     without "cacheSupportDirectory"; that cache holds 128 MiB at most (and the memory cache
//     32 MiB), so the file does not stay there and this get fetches most of it again.
//   SambaWarmGet: the same get from Samba with the file read into the page cache first.
//   ProductWarmGetWhileUploading: ProductWarmGet right after an untimed put of the file to the
//     same helper, while the journal host still uploads that put's saved changes: the journal
//     (read as the app reads it) must hold changes not yet sent both when the get begins and
//     when it ends, or the pass fails; "waiting_at_start" and "waiting_at_end" count them. The
//     pass then waits for the upload to finish, as ProductPut does.
//   ProductPut and SambaPut: a put of the file from the local disk under a new name; on the
//     product path each write is journaled with a full sync before it is answered. After the
//     timed put a product pass waits until the service double holds the same bytes; how long
//     that took is its "upload_s" counter.
// Each pass digests the bytes it moved (the file it got; the copy that reached the service double
// or Samba's folder), and a workload and its baseline must move the same bytes. Each workload
// runs 3 times, interleaved at random with the others; the ratios compare medians as rates
// (above 1: the product path is faster), but for the warm get while uploading, which compares
// its time with the idle warm get's (above 1: the upload slows the get).
//
// The programs' paths come from the build; Samba from tests/native-smb/smb/peers/samba-peer.sh
// (KESSA_SAMBA_PEER names another path).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/journal/JournalInspector.h"
#include "KessaCore/records/JournalIdentity.h"
#include "bench/BenchFolder.h"
#include "bench/BenchProgram.h"
#include "bench/RatioReporter.h"
#include "bench/SambaPeer.h"
#include "bench/SmbShares.h"
#include "platform/Json.h"
#include "platform/SecureRandom.h"
#include "platform/Sha256.h"
#include "platform/UniqueFd.h"
#include "tests/service/ServiceError.h"
#include "tests/support/Files.h"
#include "tests/support/PipedProgram.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ServiceHarness.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;
using testing::PipedProgram;

constexpr std::size_t kFileBytes = 256u << 20;
constexpr int kRepetitions = 3;
constexpr double kUploadSeconds = 600;

class Fixture {
 public:
  Fixture() {
    content_ = patternBytes(kFileBytes, 20261217);
    digest_ = Sha256::hex(content_);
    drive_ = harness_.service().model().addDrive("Bench");
    harness_.service().model().addFile(drive_, "/big", content_);
    journalIdentity_ = JournalIdentity::of(KessaClient::validatedURL(harness_.service().url()),
                                           harness_.service().token(), drive_);

    fs::create_directories(sambaFolder());
    fs::create_directories(harness_.folder() / "local");
    for (const fs::path& path : {sambaFolder() / "big", source()}) {
      testing::writeFile(path, std::string(content_.begin(), content_.end()), 0644);
    }
    samba_.emplace(harness_.folder(), sambaFolder());
    warm_.emplace(harness_.folder() / "warm", harness_.service(), drive_, true);
    warmDriveCache_.emplace(harness_.folder() / "warm-drive-cache", harness_.service(), drive_,
                            false);
    // Each warm helper serves the file once before anything is timed.
    for (const Share* share : {&warm(), &warmDriveCache()}) {
      const auto [result, seconds] = share->client("get big /dev/null");
      if (result.status != 0) failBenchmark("the first get from a helper: " + result.output);
    }
  }

  const std::string& drive() const { return drive_; }
  const Bytes& content() const { return content_; }
  const std::string& digest() const { return digest_; }
  testing::TestService& service() { return harness_.service(); }
  fs::path folder() const { return harness_.folder(); }
  fs::path sambaFolder() const { return harness_.folder() / "samba"; }
  fs::path source() const { return harness_.folder() / "local" / "big"; }
  const Share& samba() const { return samba_->share(); }
  const Share& warm() const { return warm_->share(); }
  // The saved changes of the warm helper's journal not yet uploaded.
  std::int64_t warmWaitingChanges() const {
    return JournalInspector::inspect(warm_->journalFolder(), journalIdentity_, drive_).pending;
  }
  const Share& warmDriveCache() const { return warmDriveCache_->share(); }

  // The next name of a copy, new to the service and to Samba.
  std::string nextCopy() { return "copy-" + std::to_string(++copies_); }
  // A new folder for one cold helper.
  fs::path nextColdFolder() { return harness_.folder() / ("cold-" + std::to_string(++colds_)); }

 private:
  testing::ServiceHarness harness_;
  Bytes content_;
  std::string digest_;
  std::string drive_;
  std::string journalIdentity_;
  std::optional<SambaShare> samba_;
  std::optional<ProductMount> warm_;
  std::optional<ProductMount> warmDriveCache_;
  int copies_ = 0;
  int colds_ = 0;
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

// One timed get of the file from `share` into /dev/shm, its bytes digested as `workload`.
void timedGet(benchmark::State& state, const Share& share, const char* workload) {
  const fs::path target = fs::path("/dev/shm") / ("kessa-bench-get-" + std::to_string(::getpid()));
  const auto [result, seconds] = share.client("get big " + target.string());
  const std::string digest = digestOfFile(target);
  fs::remove(target);
  if (result.status != 0 || result.output.find("of size 268435456") == std::string::npos) {
    state.SkipWithError(("get failed: " + result.output).c_str());
    return;
  }
  MovedBytes::shared().record(workload, digest);
  state.SetIterationTime(seconds);
}

void ProductColdGet(benchmark::State& state) {
  for (auto _ : state) {
    const fs::path folder = fixture().nextColdFolder();
    {
      ProductMount cold(folder, fixture().service(), fixture().drive(), false);
      timedGet(state, cold.share(), "cold get");
    }
    fs::remove_all(folder);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void SambaColdGet(benchmark::State& state) {
  for (auto _ : state) {
    UniqueFd file(::open((fixture().sambaFolder() / "big").c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid() || ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_DONTNEED) != 0) {
      state.SkipWithError("cannot drop the file's pages");
      return;
    }
    timedGet(state, fixture().samba(), "cold get from Samba");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void ProductWarmGet(benchmark::State& state) {
  for (auto _ : state) timedGet(state, fixture().warm(), "warm get");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void ProductWarmGetDriveCache(benchmark::State& state) {
  for (auto _ : state) timedGet(state, fixture().warmDriveCache(), "warm get, drive cache");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void SambaWarmGet(benchmark::State& state) {
  for (auto _ : state) {
    digestOfFile(fixture().sambaFolder() / "big");  // into the page cache
    timedGet(state, fixture().samba(), "warm get from Samba");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

// One put of the local file to `share` under a new name; returns the name and how long the put
// took, or nothing after reporting the failure.
std::optional<std::pair<std::string, double>> putCopy(benchmark::State& state, const Share& share) {
  const std::string name = fixture().nextCopy();
  const auto [result, seconds] = share.client("put " + fixture().source().string() + " " + name);
  if (result.status != 0) {
    state.SkipWithError(("put failed: " + result.output).c_str());
    return std::nullopt;
  }
  return std::pair{name, seconds};
}

// The content of the live file at `path` in the service double once it holds `size` bytes, or
// nothing before.
std::optional<Bytes> serviceContent(const std::string& path, std::size_t size) {
  testing::ServiceModel& model = fixture().service().model();
  try {
    const Json entry = model.entry(fixture().drive(), path);
    if (entry.at("size").get<std::int64_t>() != static_cast<std::int64_t>(size)) {
      return std::nullopt;
    }
    return model.readContent({{"drive", fixture().drive()},
                              {"inode", entry.at("inode").get<std::string>()},
                              {"offset", "0"},
                              {"length", std::to_string(size)}});
  } catch (const testing::ServiceError&) {
    return std::nullopt;
  }
}

// Waits until the service double holds the file's bytes as copy `name` and records their digest
// as `workload`; returns how long that took, or nothing after reporting the failure. The journal
// uploads in the background, and the next workload must not run beside it.
std::optional<double> awaitUpload(benchmark::State& state, const std::string& name,
                                  const char* workload) {
  const auto began = std::chrono::steady_clock::now();
  std::optional<Bytes> uploaded;
  for (;;) {
    uploaded = serviceContent("/" + name, kFileBytes);
    if (uploaded && *uploaded == fixture().content()) break;
    if (std::chrono::steady_clock::now() - began > std::chrono::duration<double>(kUploadSeconds)) {
      state.SkipWithError("the put did not reach the service double");
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  MovedBytes::shared().record(workload, Sha256::hex(*uploaded));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

void ProductWarmGetWhileUploading(benchmark::State& state) {
  double waitingAtStart = 0;
  double waitingAtEnd = 0;
  for (auto _ : state) {
    const auto put = putCopy(state, fixture().warm());
    if (!put) return;
    const std::int64_t atStart = fixture().warmWaitingChanges();
    timedGet(state, fixture().warm(), "warm get while uploading");
    const std::int64_t atEnd = fixture().warmWaitingChanges();
    if (state.error_occurred()) return;
    if (atStart == 0 || atEnd == 0) {
      state.SkipWithError(atStart == 0 ? "the put was uploaded before the get began"
                                       : "the put was uploaded before the get ended");
      return;
    }
    waitingAtStart += static_cast<double>(atStart);
    waitingAtEnd += static_cast<double>(atEnd);
    if (!awaitUpload(state, put->first, "put before a get")) return;
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["waiting_at_start"] = benchmark::Counter(waitingAtStart / iterations);
  state.counters["waiting_at_end"] = benchmark::Counter(waitingAtEnd / iterations);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void ProductPut(benchmark::State& state) {
  double uploading = 0;
  for (auto _ : state) {
    const auto put = putCopy(state, fixture().warm());
    if (!put) return;
    state.SetIterationTime(put->second);
    const std::optional<double> seconds = awaitUpload(state, put->first, "put");
    if (!seconds) return;
    uploading += *seconds;
  }
  state.counters["upload_s"] =
      benchmark::Counter(uploading / static_cast<double>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void SambaPut(benchmark::State& state) {
  for (auto _ : state) {
    const auto put = putCopy(state, fixture().samba());
    if (!put) return;
    state.SetIterationTime(put->second);
    const fs::path copy = fixture().sambaFolder() / put->first;
    MovedBytes::shared().record("put to Samba", digestOfFile(copy));
    fs::remove(copy);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

#define MOUNT_BENCHMARK(name)      \
  KESSA_BENCHMARK(name)            \
      ->Iterations(1)              \
      ->Repetitions(kRepetitions)  \
      ->ReportAggregatesOnly(true) \
      ->UseManualTime()            \
      ->Unit(benchmark::kMillisecond)
MOUNT_BENCHMARK(ProductColdGet);
MOUNT_BENCHMARK(SambaColdGet);
MOUNT_BENCHMARK(ProductWarmGet);
MOUNT_BENCHMARK(ProductWarmGetDriveCache);
MOUNT_BENCHMARK(SambaWarmGet);
MOUNT_BENCHMARK(ProductWarmGetWhileUploading);
MOUNT_BENCHMARK(ProductPut);
MOUNT_BENCHMARK(SambaPut);

void prepare() { fixture(); }

void report(RatioReporter& reporter) {
  // Time of Samba over time of the product path: the product path's rate as a share of Samba's.
  const std::string tail = "/iterations:1/repeats:3/manual_time_median";
  reporter.printRatio("cold get rate, product path / Samba", "SambaColdGet" + tail,
                      "ProductColdGet" + tail, Aim::atLeast(0.5));
  reporter.printRatio("warm get rate, product path / Samba", "SambaWarmGet" + tail,
                      "ProductWarmGet" + tail, Aim::atLeast(0.8));
  reporter.printRatio("warm get rate with the cache in the private folder, product path / Samba",
                      "SambaWarmGet" + tail, "ProductWarmGetDriveCache" + tail, Aim::none());
  reporter.printRatio("warm get time while a put still uploads / the same get idle",
                      "ProductWarmGetWhileUploading" + tail, "ProductWarmGet" + tail,
                      Aim::atMost(1.2));
  reporter.printRatio("put rate, product path / Samba", "SambaPut" + tail, "ProductPut" + tail,
                      Aim::atLeast(0.5));
  reporter.requireSameBytes("cold get", "cold get from Samba");
  reporter.requireSameBytes("warm get", "warm get from Samba");
  reporter.requireSameBytes("warm get", "cold get");
  reporter.requireSameBytes("warm get", "warm get, drive cache");
  reporter.requireSameBytes("warm get", "warm get while uploading");
  reporter.requireSameBytes("put", "put to Samba");
  reporter.requireSameBytes("put", "put before a get");
  reporter.requireSameBytes("put", "warm get");
}

}  // namespace

BenchProgram benchProgram() { return {.setUp = prepare, .report = report}; }

}  // namespace kessa
