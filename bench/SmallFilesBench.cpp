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
//   DrainManaged and DrainPerDrive (product path only): the journal's drain to the service double
//     after a burst. The double holds the first upload at a gate while `mput` puts 1,000 files of
//     1 KiB into a new folder (untimed), so their changes wait in the journal; the time runs from
//     the gate's opening until the journal holds no change that waits. Through a helper whose
//     range cache is in a managed cache store, as the app mounts a drive, and through one (of a
//     drive of its own) whose cache is its private folder. Printed: the changes drained a second
//     (aim: at least 500), and the drain's time beside CurlPut1000, plain libcurl PUTs of 1,000
//     new files of 1 KiB to the same double, into a drive no mount shows (at the mounted drive's
//     root their 3,000 files would stay in its tree beside the 25,000 puts below, past what the
//     tree keeps).
//   Put1000Small and Put25000Small (product path only, managed cache): 1,000 and then 25,000 puts
//     of 1 KiB, each into a new folder in one session, the second filling the journal's quota of
//     10,000 changes if the uploads fall behind. Printed: the time of the 25,000 over 25 times
//     the time of the 1,000 (aim: at most 3).
// Each workload runs 3 times (the 10,000-file ones and the 1 KiB puts once), in the order
// registered, so each list and delete finds the folder its put made. The ratios compare medians
// of time (below 1: the product path is slower).
//
// Where the product path's time goes, counted from outside by perf (TracedProcesses) in every
// pass and printed per file: the bridge requests the helper sent its host, by operation, and the
// journal commits of the host (UserProbes on JournalBridge::locked, the exchange every request
// passes, a held write's too, and on JournalTransaction::commit),
// the fsync and fdatasync calls of host and helper (those of the host on its journal's files
// apart) and the host's renames. The host's are split into those of its main thread while it
// answers requests (its commits by the request they answer) and those of its other threads
// beside it (uploads, change feed, metrics, caches); each once for the timed run and once for
// the wait after it until the service double held the changes. Beside them Samba's processes'
// fsync, fdatasync and rename calls. Without perf, root or tracefs the breakdown says why it is
// missing.
//
// The programs' paths come from the build; Samba from tests/native-smb/smb/peers/samba-peer.sh.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/journal/JournalDatabase.h"
#include "KessaCore/journal/JournalInspector.h"
#include "KessaCore/records/JournalIdentity.h"
#include "bench/BenchFolder.h"
#include "bench/BenchProgram.h"
#include "bench/PlainContentPuts.h"
#include "bench/RatioReporter.h"
#include "bench/SambaPeer.h"
#include "bench/SmbShares.h"
#include "bench/TracedProcesses.h"
#include "bench/UserProbes.h"
#include "platform/Json.h"
#include "tests/service/Fault.h"
#include "tests/service/FaultGate.h"
#include "tests/service/FaultPlan.h"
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
// The puts of 1 KiB: 25 groups of 1,000; the drain's burst is the first.
constexpr std::size_t kKiBFileBytes = 1024;
constexpr int kKiBGroups = 25;
// Fewer than the journal host's client lets a request stand idle for (30 s) at that rate.
constexpr int kDrainFiles = kGroupCount;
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
    for (int group = 0; group < kKiBGroups; ++group) {
      fs::create_directories(kibSource(group));
      for (int index = 0; index < kGroupCount; ++index) {
        const Bytes content = patternBytes(kKiBFileBytes, 7'000'000u + 1000u * group + index);
        testing::writeFile(kibSource(group) / fileName(group, index),
                           std::string(content.begin(), content.end()), 0644);
      }
    }
    fs::create_directories(drainSource());
    for (int group = 0; group < kDrainFiles / kGroupCount; ++group) {
      for (int index = 0; index < kGroupCount; ++index) {
        fs::copy_file(kibSource(group) / fileName(group, index),
                      drainSource() / fileName(group, index));
      }
    }
    samba_.emplace(harness_.folder(), sambaFolder());
    // With the range cache in a managed cache store, as the app mounts a drive.
    product_.emplace(harness_.folder() / "product", harness_.service(), drive_, true);
    perDriveDrive_ = harness_.service().model().addDrive("Small per drive");
    perDrive_.emplace(harness_.folder() / "per-drive", harness_.service(), perDriveDrive_, false);
    plainDrive_ = harness_.service().model().addDrive("Small plain puts");
    startTraces();
  }

  fs::path source(int group) const { return harness_.folder() / "local" / std::to_string(group); }
  fs::path smallSource() const { return harness_.folder() / "local" / "small"; }
  fs::path kibSource(int group) const {
    return harness_.folder() / "local" / ("kib-" + std::to_string(group));
  }
  fs::path drainSource() const { return harness_.folder() / "local" / "drain"; }
  testing::TestService& service() { return harness_.service(); }
  const std::string& drive() const { return drive_; }
  const std::string& perDriveDrive() const { return perDriveDrive_; }
  const std::string& plainDrive() const { return plainDrive_; }
  ProductMount& managedMount() { return *product_; }
  ProductMount& perDriveMount() { return *perDrive_; }
  // The changes of `mount`'s journal (of `drive`) that wait to be sent, read as the app reads it.
  std::int64_t waitingChanges(const ProductMount& mount, const std::string& drive) {
    return JournalInspector::inspect(
               mount.journalFolder(),
               JournalIdentity::of(KessaClient::validatedURL(harness_.service().url()),
                                   harness_.service().token(), drive),
               drive)
        .pending;
  }
  // The changes drained a second in each pass of a drain workload.
  std::map<std::string, std::vector<double>> drainRates;
  fs::path sambaFolder() const { return harness_.folder() / "samba"; }
  const Share& samba() const { return samba_->share(); }
  const Share& product() const { return product_->share(); }

  // The number of files of `bytes` directly in `folder` of `drive` (the fixture's first when
  // empty) at the service; none when it is missing.
  int serviceFiles(const std::string& folder, std::size_t bytes = kFileBytes,
                   const std::string& drive = "") {
    try {
      const Json listed = harness_.service().model().call(
          "list", {{"drive", drive.empty() ? drive_ : drive}, {"path", folder}},
          harness_.service().token(), {});
      int files = 0;
      for (const Json& entry : listed) {
        if (entry.at("size").get<std::int64_t>() == static_cast<std::int64_t>(bytes)) ++files;
      }
      return files;
    } catch (const testing::ServiceError&) {
      return -1;
    }
  }

  // Waits until the service double holds `count` files of `bytes` in `folder` of `drive`
  // (uploads run behind the replies); fails the benchmark when they do not arrive in time.
  void awaitServiceFiles(const std::string& folder, int count, std::size_t bytes = kFileBytes,
                         const std::string& drive = "") {
    const auto began = std::chrono::steady_clock::now();
    while (serviceFiles(folder, bytes, drive) != count) {
      if (std::chrono::steady_clock::now() - began > std::chrono::duration<double>(kUploadSeconds))
        failBenchmark("the changes in " + folder + " did not reach the service double");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // One pass of a workload: its timed run from `begin` to `end` and the wait after it until
  // `settled`, in seconds of the monotonic clock.
  struct Window {
    std::string workload;
    bool product = false;
    int files = 0;
    double begin = 0;
    double end = 0;
    double settled = 0;
  };
  void record(Window window) { windows_.push_back(std::move(window)); }

  // Prints, for each workload, what its passes cost per file (see the top of this file).
  void printBreakdown() {
    const std::set<int> journalFiles = journalDescriptors();
    const std::vector<TracedProcesses::Event> productEvents = productTrace_->finish();
    const std::vector<TracedProcesses::Event> sambaEvents = sambaTrace_->finish();
    if (!productTrace_->why().empty() || !sambaTrace_->why().empty()) {
      std::printf("breakdown not measured: %s %s\n", productTrace_->why().c_str(),
                  sambaTrace_->why().c_str());
      return;
    }
    if (!probesMissing_.empty()) std::printf("breakdown without %s\n", probesMissing_.c_str());
    std::map<std::string, std::vector<const Window*>> byWorkload;
    std::vector<std::string> order;
    for (const Window& window : windows_) {
      if (byWorkload[window.workload].empty()) order.push_back(window.workload);
      byWorkload[window.workload].push_back(&window);
    }
    for (const std::string& workload : order) {
      const std::vector<const Window*>& passes = byWorkload[workload];
      int files = 0;
      for (const Window* pass : passes) files += pass->files;
      if (!passes.front()->product) {
        const Counts counts = count(sambaEvents, passes, false, journalFiles);
        std::printf("per file in %s (%zu passes): Samba: %.2f fsync/fdatasync, %.2f renames\n",
                    workload.c_str(), passes.size(), counts.replying.syncs / files,
                    counts.replying.renames / files);
        continue;
      }
      // A workload that waits for nothing after its run (the listing) has one line.
      const bool waits = std::any_of(passes.begin(), passes.end(),
                                     [](const Window* pass) { return pass->settled > pass->end; });
      for (const bool after : {false, true}) {
        if (after && !waits) continue;
        const Counts counts = count(productEvents, passes, after, journalFiles);
        const std::string requests = byOperation(counts.requests, files);
        std::printf(
            "per file in %s (%zu passes), %s: %.2f bridge requests%s; host replying: %s; host "
            "beside: %s; helper %.2f fsync/fdatasync\n",
            workload.c_str(), passes.size(),
            after ? "after the run until the service held the changes" : "timed run",
            counts.total / files, requests.c_str(), describe(counts.replying, files).c_str(),
            describe(counts.beside, files).c_str(), counts.helperSyncs / files);
      }
    }
  }

 private:
  // What the host did on one side: on its main thread, which answers the bridge's requests one
  // at a time, or on its other threads (uploads, change feed, metrics, caches). On Samba's side
  // all of Samba's processes count as replying.
  struct HostWork {
    // Journal commits by the request being answered when they began ("" on other threads).
    std::map<std::string, double> commits;
    double syncs = 0;         // fsync and fdatasync calls
    double journalSyncs = 0;  // of them on the journal's database or write-ahead log
    double renames = 0;
  };
  // Events counted in the windows of one workload.
  struct Counts {
    std::map<std::string, double> requests;  // bridge requests by operation
    double total = 0;                        // bridge requests
    HostWork replying;
    HostWork beside;
    double helperSyncs = 0;
  };

  // " (<operation> <count per file>, ...)" for the named operations of `counts`; empty when
  // none is named.
  static std::string byOperation(const std::map<std::string, double>& counts, int files) {
    std::string listed;
    for (const auto& [operation, number] : counts) {
      if (operation.empty()) continue;
      char text[96];
      std::snprintf(text, sizeof text, "%s%s %.3g", listed.empty() ? "" : ", ", operation.c_str(),
                    number / files);
      listed += text;
    }
    return listed.empty() ? listed : " (" + listed + ")";
  }

  // "<total> journal commits (<by request>), <syncs> fsync/fdatasync (<on the journal> on the
  // journal) and <renames> renames", each per file.
  static std::string describe(const HostWork& work, int files) {
    double commits = 0;
    for (const auto& [operation, number] : work.commits) commits += number;
    const std::string byRequest = byOperation(work.commits, files);
    char text[256];
    std::snprintf(text, sizeof text,
                  "%.2f journal commits%s, %.2f fsync/fdatasync (%.2f on the journal) and %.2f "
                  "renames",
                  commits / files, byRequest.c_str(), work.syncs / files, work.journalSyncs / files,
                  work.renames / files);
    return text;
  }

  // Traces the helper and host, and Samba's processes, from now on.
  void startTraces() {
    std::string why;
    // The exchange every request passes, those of held writes included (they are not calls).
    if (auto name = probes_.add(KESSA_NATIVE_MOUNT, "bridge", "nativemount::JournalBridge::locked",
                                // locked(this, request, ...): the request in the second
                                // argument's register; its operation, a std::string, first.
                                "op=+0(+0(%si)):string", why)) {
      bridgeEvent_ = *name;
    } else {
      probesMissing_ += "bridge requests (" + why + ") ";
    }
    if (auto name = probes_.add(KESSA_JOURNAL_HOST, "commit", "kessa::JournalTransaction::commit",
                                "", why)) {
      commitEvent_ = *name;
    } else {
      probesMissing_ += "journal commits (" + why + ")";
    }
    std::vector<std::string> events = {"syscalls:sys_enter_fsync", "syscalls:sys_enter_fdatasync",
                                       "syscalls:sys_enter_rename", "syscalls:sys_enter_renameat",
                                       "syscalls:sys_enter_renameat2"};
    std::vector<std::string> productEvents = events;
    for (const std::string& probe : {bridgeEvent_, commitEvent_}) {
      if (!probe.empty()) productEvents.push_back(probe);
    }
    fs::create_directories(harness_.folder() / "trace-product");
    fs::create_directories(harness_.folder() / "trace-samba");
    productTrace_.emplace(harness_.folder() / "trace-product",
                          std::vector<pid_t>{product_->helperPid(), product_->hostPid()},
                          productEvents);
    sambaTrace_.emplace(harness_.folder() / "trace-samba",
                        TracedProcesses::withDescendants(samba_->peerPid()), events);
  }

  // The host's descriptors of its journal's database and write-ahead log, which stay open
  // while it runs.
  std::set<int> journalDescriptors() const {
    std::set<int> found;
    const fs::path folder = "/proc/" + std::to_string(product_->hostPid()) + "/fd";
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
      const fs::path target = fs::read_symlink(entry.path(), error);
      if (!error && target.filename().string().rfind(JournalDatabase::kFileName, 0) == 0)
        found.insert(std::atoi(entry.path().filename().c_str()));
    }
    return found;
  }

  // What `events` hold in the timed runs of `passes`, or (`after`) in their waits.
  Counts count(const std::vector<TracedProcesses::Event>& events,
               const std::vector<const Window*>& passes, bool after,
               const std::set<int>& journalFiles) const {
    Counts counts;
    // The request the host is answering: the helper sends one at a time, so the last one it
    // began sending (the events come in time order).
    std::string answering;
    for (const TracedProcesses::Event& event : events) {
      if (event.name == bridgeEvent_) {
        const std::size_t open = event.fields.find("op=\"");
        const std::size_t close =
            open == std::string::npos ? open : event.fields.find('"', open + 4);
        answering =
            close == std::string::npos ? "?" : event.fields.substr(open + 4, close - open - 4);
      }
      bool inside = false;
      for (const Window* pass : passes) {
        inside = inside || (after ? event.time > pass->end && event.time <= pass->settled
                                  : event.time >= pass->begin && event.time <= pass->end);
      }
      if (!inside) continue;
      const bool product = passes.front()->product;
      const bool sync =
          event.name == "syscalls:sys_enter_fsync" || event.name == "syscalls:sys_enter_fdatasync";
      const bool host = !product || event.pid == product_->hostPid();
      const bool replying = !product || event.tid == product_->hostPid();
      HostWork& work = replying ? counts.replying : counts.beside;
      if (event.name == bridgeEvent_) {
        ++counts.requests[answering];
        ++counts.total;
      } else if (event.name == commitEvent_) {
        ++work.commits[replying ? answering : ""];
      } else if (sync && host) {
        ++work.syncs;
        const std::size_t fd = event.fields.find("fd: ");
        if (fd != std::string::npos && journalFiles.count(static_cast<int>(std::strtol(
                                           event.fields.c_str() + fd + 4, nullptr, 16))) != 0)
          ++work.journalSyncs;
      } else if (sync) {
        ++counts.helperSyncs;
      } else if (host && event.name.find("sys_enter_rename") != std::string::npos) {
        ++work.renames;
      }
    }
    return counts;
  }

  testing::ServiceHarness harness_;
  std::string drive_;
  std::string perDriveDrive_;
  std::string plainDrive_;  // mounted by none
  std::optional<SambaShare> samba_;
  std::optional<ProductMount> product_;
  std::optional<ProductMount> perDrive_;
  UserProbes probes_;
  std::string bridgeEvent_;
  std::string commitEvent_;
  std::string probesMissing_;
  std::optional<TracedProcesses> productTrace_;
  std::optional<TracedProcesses> sambaTrace_;
  std::vector<Window> windows_;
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
    state.SkipWithError(describeClientFailure(result).c_str());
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

// Seconds of the monotonic clock, the one the traces' events carry.
double monotonicNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void put500(benchmark::State& state, const Share& share, Passes& passes, bool product) {
  for (auto _ : state) {
    const std::string folder = smallFolder(passes.put++);
    Fixture::Window window{.workload = product ? "ProductPut500" : "SambaPut500",
                           .product = product,
                           .files = kSmallCount};
    window.begin = monotonicNow();
    if (!timed(state, share,
               "mkdir " + folder + "; cd " + folder + "; lcd " + fixture().smallSource().string() +
                   "; prompt off; mput *"))
      return;
    window.end = monotonicNow();
    if (product) fixture().awaitServiceFiles("/" + folder, kSmallCount);
    window.settled = monotonicNow();
    fixture().record(std::move(window));
  }
}

void list500(benchmark::State& state, const Share& share, Passes& passes, bool product) {
  for (auto _ : state) {
    Fixture::Window window{.workload = product ? "ProductList500" : "SambaList500",
                           .product = product,
                           .files = kSmallCount};
    window.begin = monotonicNow();
    // The last name shows only when the listing came whole.
    if (!timed(state, share, "cd " + smallFolder(passes.list++) + "; ls",
               fileName(0, kSmallCount - 1)))
      return;
    window.end = window.settled = monotonicNow();
    fixture().record(std::move(window));
  }
}

void delete500(benchmark::State& state, const Share& share, Passes& passes, bool product) {
  for (auto _ : state) {
    const std::string folder = smallFolder(passes.remove++);
    Fixture::Window window{.workload = product ? "ProductDelete500" : "SambaDelete500",
                           .product = product,
                           .files = kSmallCount};
    window.begin = monotonicNow();
    if (!timed(state, share, "cd " + folder + "; del *")) return;
    window.end = monotonicNow();
    if (product) fixture().awaitServiceFiles("/" + folder, 0);
    window.settled = monotonicNow();
    fixture().record(std::move(window));
  }
}

Passes productPasses;
Passes sambaPasses;

void ProductPut500(benchmark::State& state) {
  put500(state, fixture().product(), productPasses, true);
}
void SambaPut500(benchmark::State& state) { put500(state, fixture().samba(), sambaPasses, false); }
void ProductList500(benchmark::State& state) {
  list500(state, fixture().product(), productPasses, true);
}
void SambaList500(benchmark::State& state) {
  list500(state, fixture().samba(), sambaPasses, false);
}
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

// One burst of kDrainFiles puts into `mount` while the service holds the first upload, then the
// drain from the gate's opening until no change waits.
void drain(benchmark::State& state, ProductMount& mount, const std::string& drive,
           const std::string& workload) {
  static int passes = 0;
  for (auto _ : state) {
    const std::string folder = "drain-" + std::to_string(passes++);
    auto gate = std::make_shared<testing::FaultGate>();
    fixture().service().inject(testing::FaultPlan::kContentWrite, testing::Fault::heldAt(gate));
    const auto [result, seconds] =
        mount.share().client("mkdir " + folder + "; cd " + folder + "; lcd " +
                             fixture().drainSource().string() + "; prompt off; mput *");
    if (result.status != 0 || result.output.find("NT_STATUS_") != std::string::npos) {
      gate->open();
      state.SkipWithError(describeClientFailure(result).c_str());
      return;
    }
    const std::int64_t changes = fixture().waitingChanges(mount, drive);
    const auto began = std::chrono::steady_clock::now();
    gate->open();
    // Looked at 20 times a second: each look opens the journal, and a reader holds back the
    // host's checkpoints while it reads.
    while (fixture().waitingChanges(mount, drive) > 0) {
      if (std::chrono::steady_clock::now() - began > std::chrono::duration<double>(kUploadSeconds))
        failBenchmark("the journal did not drain");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const double drained =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    state.SetIterationTime(drained);
    state.counters["changes"] = static_cast<double>(changes);
    fixture().drainRates[workload].push_back(static_cast<double>(changes) / drained);
    fixture().awaitServiceFiles("/" + folder, kDrainFiles, kKiBFileBytes, drive);
  }
}

void DrainManaged(benchmark::State& state) {
  drain(state, fixture().managedMount(), fixture().drive(), "DrainManaged");
}
void DrainPerDrive(benchmark::State& state) {
  drain(state, fixture().perDriveMount(), fixture().perDriveDrive(), "DrainPerDrive");
}

void CurlPut1000(benchmark::State& state) {
  static int passes = 0;
  PlainContentPuts puts(fixture().service().url(), fixture().service().token());
  const Bytes payload = patternBytes(kKiBFileBytes, 7);
  for (auto _ : state) {
    const std::string folder = "/curl-" + std::to_string(passes++) + "-";
    const auto began = std::chrono::steady_clock::now();
    for (int index = 0; index < kDrainFiles; ++index) {
      if (!puts.put(fixture().plainDrive(), folder + std::to_string(index), payload)) {
        state.SkipWithError("a plain PUT was refused");
        return;
      }
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  }
}

// `groups` groups of 1,000 puts of 1 KiB into the new folder `folder`, timed; then the wait until
// the service double holds them.
void putKiB(benchmark::State& state, const std::string& folder, int groups) {
  for (auto _ : state) {
    std::string commands = "mkdir " + folder + "; cd " + folder + "; prompt off";
    for (int group = 0; group < groups; ++group) {
      commands += "; lcd " + fixture().kibSource(group).string() + "; mput *";
    }
    if (!timed(state, fixture().product(), commands)) return;
    fixture().awaitServiceFiles("/" + folder, groups * kGroupCount, kKiBFileBytes);
  }
}

void Put1000Small(benchmark::State& state) { putKiB(state, "kib-1000", 1); }
void Put25000Small(benchmark::State& state) { putKiB(state, "kib-25000", kKiBGroups); }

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
SMALL_FILES_BENCHMARK(DrainManaged);
SMALL_FILES_BENCHMARK(DrainPerDrive);
SMALL_FILES_BENCHMARK(CurlPut1000);
KESSA_BENCHMARK(Put1000Small)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
KESSA_BENCHMARK(Put25000Small)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void report(RatioReporter& reporter) {
  const std::string tail = "/iterations:1/repeats:3/manual_time_median";
  // Each within 2 times Samba's time.
  reporter.printRatio("500 puts of 4 KiB, Samba / product path time", "SambaPut500" + tail,
                      "ProductPut500" + tail, Aim::atLeast(0.5));
  reporter.printRatio("ls of 500, Samba / product path time", "SambaList500" + tail,
                      "ProductList500" + tail, Aim::atLeast(0.5));
  reporter.printRatio("deleting 500, Samba / product path time", "SambaDelete500" + tail,
                      "ProductDelete500" + tail, Aim::atLeast(0.5));
  const std::string once = "/iterations:1/manual_time";
  // One folder within 1.2 of ten.
  reporter.printRatio("10,000 puts: 10 folders of 1,000 / one folder time",
                      "Put10000TenFolders" + once, "Put10000OneFolder" + once,
                      Aim::atLeast(1 / 1.2));
  for (const char* workload : {"DrainManaged", "DrainPerDrive"}) {
    if (!reporter.ran(workload + tail)) continue;
    reporter.printFigure(std::string("changes drained a second, ") + workload,
                         median(fixture().drainRates[workload]), Aim::atLeast(500));
    reporter.printRatio(std::string(workload) + " / plain libcurl PUTs of the 1,000 files, time",
                        workload + tail, "CurlPut1000" + tail, Aim::none());
  }
  reporter.printRatioScaled("25,000 puts of 1 KiB / 25 times 1,000, time", "Put25000Small" + once,
                            "Put1000Small" + once, kKiBGroups, Aim::atMost(3));
  fixture().printBreakdown();
}

}  // namespace

BenchProgram benchProgram() {
  return {.interleaved = false, .setUp = [] { fixture(); }, .report = report};
}

}  // namespace kessa
