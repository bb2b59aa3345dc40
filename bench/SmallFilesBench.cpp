// Many small files through the whole product path beside stock Samba, with the same smbclient in
// the same run: VarnexNativeMount with its journal host over the service double in this process,
// its range cache in a managed cache store as the app mounts a drive (the per-drive cache of a
// drive mounted without one prunes by listing its folder at every store), and Samba serving a
// local folder on the same disk.
//
// Workloads (127.0.0.1, files of 4 KiB from a fixed seed, each pass one smbclient process, so
// the sign-in is part of the time; the time is smbclient's run alone):
//   Put500: `mput` of 500 files into a new folder in one session. On the product path every
//     create and write is committed to the journal with a full sync before its reply; after the
//     timed put the pass waits (untimed) until the service double holds all 500, so no upload
//     runs beside the next workload.
//   List500: `ls` of that folder.
//   Delete500: `del *` in that folder; the product pass then waits until the removals reached
//     the service double.
//   Put10000OneFolder and Put10000TenFolders (product path only): 10,000 files into one folder,
//     beside 10 folders of 1,000 each, so the cost of a create shows whether it grows with the
//     folder.
// Each workload runs 3 times (the 10,000-file ones once), in the order registered, so each
// list and delete finds the folder its put made. The ratios compare medians of time (below 1:
// the product path is slower).
//
// The programs' paths come from the build; Samba from tests/native-smb/smb/peers/samba-peer.sh.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "bench/BenchFolder.h"
#include "bench/BenchProgram.h"
#include "bench/RatioReporter.h"
#include "bench/SambaPeer.h"
#include "bench/SmbShares.h"
#include "platform/Json.h"
#include "tests/service/ServiceError.h"
#include "tests/support/Files.h"
#include "tests/support/ServiceHarness.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFileBytes = 4096;
constexpr int kSmallCount = 500;
constexpr int kManyGroups = 10;
constexpr int kGroupCount = 1000;
constexpr int kRepetitions = 3;
constexpr double kUploadSeconds = 1200;

std::string fileName(int group, int index) {
  char name[32];
  std::snprintf(name, sizeof name, "g%d-%04d.bin", group, index);
  return name;
}

class Fixture {
 public:
  Fixture() {
    drive_ = harness_.service().model().addDrive("Small");
    fs::create_directories(sambaFolder());
    // Group 0 is the 500-file set (its first 500 names); groups 0 to 9 the 10,000.
    for (int group = 0; group < kManyGroups; ++group) {
      fs::create_directories(source(group));
      for (int index = 0; index < kGroupCount; ++index) {
        const Bytes content = patternBytes(kFileBytes, 1000u * group + index);
        testing::writeFile(source(group) / fileName(group, index),
                           std::string(content.begin(), content.end()), 0644);
      }
    }
    fs::create_directories(smallSource());
    for (int index = 0; index < kSmallCount; ++index) {
      fs::copy_file(source(0) / fileName(0, index), smallSource() / fileName(0, index));
    }
    samba_.emplace(harness_.folder(), sambaFolder());
    // With the range cache in a managed cache store, as the app mounts a drive.
    product_.emplace(harness_.folder() / "product", harness_.service(), drive_, true);
  }

  fs::path source(int group) const { return harness_.folder() / "local" / std::to_string(group); }
  fs::path smallSource() const { return harness_.folder() / "local" / "small"; }
  fs::path sambaFolder() const { return harness_.folder() / "samba"; }
  const Share& samba() const { return samba_->share(); }
  const Share& product() const { return product_->share(); }

  // The number of files of 4 KiB directly in `folder` at the service; none when it is missing.
  int serviceFiles(const std::string& folder) {
    try {
      const Json listed = harness_.service().model().call(
          "list", {{"drive", drive_}, {"path", folder}}, harness_.service().token(), {});
      int files = 0;
      for (const Json& entry : listed) {
        if (entry.at("size").get<std::int64_t>() == static_cast<std::int64_t>(kFileBytes)) {
          ++files;
        }
      }
      return files;
    } catch (const testing::ServiceError&) {
      return -1;
    }
  }

  // Waits until the service double holds `count` files in `folder` (uploads run behind the
  // replies); fails the benchmark when they do not arrive in time.
  void awaitServiceFiles(const std::string& folder, int count) {
    const auto began = std::chrono::steady_clock::now();
    while (serviceFiles(folder) != count) {
      if (std::chrono::steady_clock::now() - began > std::chrono::duration<double>(kUploadSeconds))
        failBenchmark("the changes in " + folder + " did not reach the service double");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

 private:
  testing::ServiceHarness harness_;
  std::string drive_;
  std::optional<SambaShare> samba_;
  std::optional<ProductMount> product_;
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

// One timed smbclient run of `commands` on `share`; false after reporting a failure.
bool timed(benchmark::State& state, const Share& share, const std::string& commands,
           const std::string& mustShow = "") {
  const auto [result, seconds] = share.client(commands);
  if (result.status != 0 || result.output.find("NT_STATUS_") != std::string::npos ||
      result.output.find(mustShow) == std::string::npos) {
    state.SkipWithError(("smbclient failed: " + result.output.substr(0, 2000)).c_str());
    return false;
  }
  state.SetIterationTime(seconds);
  return true;
}

// The folder of the pass-th pass of the 500-file workloads: each put makes its own, and the list
// and delete of the same pass find it.
std::string smallFolder(int pass) { return "small-" + std::to_string(pass); }

struct Passes {
  int put = 0;
  int list = 0;
  int remove = 0;
};

void put500(benchmark::State& state, const Share& share, Passes& passes, bool product) {
  for (auto _ : state) {
    const std::string folder = smallFolder(passes.put++);
    if (!timed(state, share,
               "mkdir " + folder + "; cd " + folder + "; lcd " + fixture().smallSource().string() +
                   "; prompt off; mput *"))
      return;
    if (product) fixture().awaitServiceFiles("/" + folder, kSmallCount);
  }
}

void list500(benchmark::State& state, const Share& share, Passes& passes) {
  for (auto _ : state) {
    // The last name shows only when the listing came whole.
    if (!timed(state, share, "cd " + smallFolder(passes.list++) + "; ls",
               fileName(0, kSmallCount - 1)))
      return;
  }
}

void delete500(benchmark::State& state, const Share& share, Passes& passes, bool product) {
  for (auto _ : state) {
    const std::string folder = smallFolder(passes.remove++);
    if (!timed(state, share, "cd " + folder + "; del *")) return;
    if (product) fixture().awaitServiceFiles("/" + folder, 0);
  }
}

Passes productPasses;
Passes sambaPasses;

void ProductPut500(benchmark::State& state) {
  put500(state, fixture().product(), productPasses, true);
}
void SambaPut500(benchmark::State& state) { put500(state, fixture().samba(), sambaPasses, false); }
void ProductList500(benchmark::State& state) { list500(state, fixture().product(), productPasses); }
void SambaList500(benchmark::State& state) { list500(state, fixture().samba(), sambaPasses); }
void ProductDelete500(benchmark::State& state) {
  delete500(state, fixture().product(), productPasses, true);
}
void SambaDelete500(benchmark::State& state) {
  delete500(state, fixture().samba(), sambaPasses, false);
}

// The smbclient commands that put every group into `folderOf(group)`.
std::string putGroups(const std::function<std::string(int)>& folderOf) {
  std::string commands = "prompt off";
  for (int group = 0; group < kManyGroups; ++group) {
    commands +=
        "; cd /" + folderOf(group) + "; lcd " + fixture().source(group).string() + "; mput *";
  }
  return commands;
}

void Put10000OneFolder(benchmark::State& state) {
  for (auto _ : state) {
    if (!timed(state, fixture().product(),
               "mkdir one; " + putGroups([](int) { return std::string("one"); })))
      return;
    fixture().awaitServiceFiles("/one", kManyGroups * kGroupCount);
  }
}

void Put10000TenFolders(benchmark::State& state) {
  for (auto _ : state) {
    std::string commands;
    for (int group = 0; group < kManyGroups; ++group) {
      commands += "mkdir ten-" + std::to_string(group) + "; ";
    }
    if (!timed(state, fixture().product(),
               commands + putGroups([](int group) { return "ten-" + std::to_string(group); })))
      return;
    for (int group = 0; group < kManyGroups; ++group) {
      fixture().awaitServiceFiles("/ten-" + std::to_string(group), kGroupCount);
    }
  }
}

#define SMALL_FILES_BENCHMARK(name) \
  KESSA_BENCHMARK(name)             \
      ->Iterations(1)               \
      ->Repetitions(kRepetitions)   \
      ->ReportAggregatesOnly(true)  \
      ->UseManualTime()             \
      ->Unit(benchmark::kMillisecond)
SMALL_FILES_BENCHMARK(ProductPut500);
SMALL_FILES_BENCHMARK(ProductList500);
SMALL_FILES_BENCHMARK(ProductDelete500);
SMALL_FILES_BENCHMARK(SambaPut500);
SMALL_FILES_BENCHMARK(SambaList500);
SMALL_FILES_BENCHMARK(SambaDelete500);
KESSA_BENCHMARK(Put10000OneFolder)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
KESSA_BENCHMARK(Put10000TenFolders)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void report(RatioReporter& reporter) {
  const std::string tail = "/iterations:1/repeats:3/manual_time_median";
  reporter.printRatio("500 puts of 4 KiB, Samba / product path time (aim: 0.5 or more)",
                      "SambaPut500" + tail, "ProductPut500" + tail);
  reporter.printRatio("ls of 500, Samba / product path time (aim: 0.5 or more)",
                      "SambaList500" + tail, "ProductList500" + tail);
  reporter.printRatio("deleting 500, Samba / product path time (aim: 0.5 or more)",
                      "SambaDelete500" + tail, "ProductDelete500" + tail);
  const std::string once = "/iterations:1/manual_time";
  reporter.printRatio("10,000 puts: 10 folders of 1,000 / one folder time (aim: 0.83 or more)",
                      "Put10000TenFolders" + once, "Put10000OneFolder" + once);
}

}  // namespace

BenchProgram benchProgram() {
  return {.interleaved = false, .setUp = [] { fixture(); }, .report = report};
}

}  // namespace kessa
