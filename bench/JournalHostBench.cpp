// Requests through the running journal host program over its pipes, beside the same drive
// operations called in-process, in the same run.
//
// Workloads (service double on 127.0.0.1 with one drive holding "/docs/report.txt" and a 16 MiB
// "/docs/big.bin" of bytes from a fixed seed; one host spawned with a private folder, a 0600
// "mount.json" and pipes enlarged as the mount helper makes them; in-process, a JournalDrive of its
// own folder with the host's client and options):
//   HostStats, DriveEntries and DriveEntriesAt: 1000 "stat" frames of "/docs/report.txt" per
//     iteration, each written, answered by the host (JournalMountService, entryAt) and read back
//     with its entry decoded; beside 1000 JournalDrive::entry calls of the file's inode (no path
//     walk) and 1000 JournalDrive::entryAt calls of its path (what the host's "stat" calls).
//   InPlaceReads, HostReads and DriveReads: 16 reads of 1 MiB of the warm file per iteration (the
//     file in order) through the mount helper's own JournalBridge over the host's pipes, with the
//     content region the helper hands the host (a slot of shared memory, not base64 in the
//     frame): shown where they arrived in the slot, as the FUSE front end replies from them
//     (JournalBridge::readInPlace), or copied into one buffer kept from read to read, as the SMB
//     server reads into its reply; beside 16 JournalDrive::readForMount calls of the same ranges,
//     whose bytes a front end in the host's process would reply from. Both sides read the whole
//     file once before timing, so their caches hold it.
//   FramedReads: the same reads as raw "read" frames naming no slot, each answered with base64 in
//     JSON and decoded as the mount helper decodes it (BridgeResponse): the road of a peer that
//     asks for the frames' own form.
// The first iteration of each run digests what it got, timer paused: the entries encoded as a
// "stat" reply, or the bytes read; a workload and its baseline must move the same bytes. Each
// workload runs 3 times, interleaved at random with the others; the ratios compare medians as
// rates (above 1: the host is faster).
//
// The host program's path comes from the build (KESSA_JOURNAL_HOST).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "KessaCore/caches/ContentCacheLocation.h"
#include "KessaCore/client/KessaClient.h"
#include "KessaCore/drive/JournalDrive.h"
#include "KessaCore/drive/MountFrame.h"
#include "KessaCore/drive/MountResponse.h"
#include "bench/BenchFolder.h"
#include "bench/BenchProgram.h"
#include "bench/RatioReporter.h"
#include "native-smb/mount/BridgeMessages.h"
#include "native-smb/mount/JournalBridge.h"
#include "platform/ContentRegion.h"
#include "platform/Json.h"
#include "platform/MountChannel.h"
#include "platform/UniqueFd.h"
#include "tests/service/TestService.h"

extern char** environ;

namespace kessa {
namespace {

namespace fs = std::filesystem;

constexpr int kStats = 1000;
constexpr std::int64_t kReadBytes = std::int64_t{1} << 20;
constexpr std::int64_t kReads = 16;
constexpr std::int64_t kFileBytes = kReads * kReadBytes;
constexpr const char* kStatPath = "/docs/report.txt";
constexpr const char* kBigPath = "/docs/big.bin";

void makePrivateFolder(const fs::path& folder) {
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all);
}

void writePrivateFile(const fs::path& path, const std::string& text) {
  UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out.valid() ||
      ::write(out.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    failBenchmark("write " + path.string());
  }
}

// The host program on two pipes: requests to its standard input, replies from its output; its
// standard error is the benchmark's; the content region as its descriptor 4, as the mount helper
// hands it over, which the helper's bridge over the same pipes uses. Ends it at destruction.
class HostProgram {
 public:
  HostProgram(const fs::path& folder, const std::string& drive) {
    ContentRegion region =
        ContentRegion::create(MountChannel::kContentSlots, static_cast<std::size_t>(kReadBytes));
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) failBenchmark("pipes");
    // As large as the mount helper makes them.
    MountChannel::enlargePipe(input[1]);
    MountChannel::enlargePipe(output[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, region.fd(), MountChannel::kContentDescriptor);
    ::setenv(MountChannel::kContentVariable,
             std::to_string(MountChannel::kContentDescriptor).c_str(), 1);
    const std::string program = KESSA_JOURNAL_HOST;
    std::string folderText = folder.string();
    std::string driveText = drive;
    char* arguments[] = {const_cast<char*>(program.c_str()), folderText.data(), driveText.data(),
                         nullptr};
    const int spawned =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::unsetenv(MountChannel::kContentVariable);
    ::close(input[0]);
    ::close(output[1]);
    toHost_.reset(input[1]);
    fromHost_.reset(output[0]);
    if (spawned != 0) failBenchmark("cannot start " + program);
    bridge_.emplace(UniqueFd(::fcntl(toHost_.get(), F_DUPFD_CLOEXEC, 0)),
                    UniqueFd(::fcntl(fromHost_.get(), F_DUPFD_CLOEXEC, 0)),
                    nativemount::IoErrorLog::standardError,
                    nativemount::JournalBridge::kHeldWriteIdle, std::move(region));
  }
  ~HostProgram() {
    bridge_.reset();
    toHost_.reset();
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_ && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      std::fprintf(stderr, "journal host ended with status %d\n", status);
    }
  }

  // One request and the reply's body, valid until the next exchange.
  ByteView exchange(const Bytes& request) {
    writeMountFrame(toHost_.get(), request);
    const std::optional<ByteView> reply = readMountFrame(fromHost_.get(), replyBuffer_);
    if (!reply) failBenchmark("the journal host ended");
    return *reply;
  }
  // One request and the reply's JSON.
  Json ask(const Bytes& request) { return json::parse(exchange(request)); }
  // The mount helper's bridge over the same pipes.
  nativemount::JournalBridge& bridge() { return *bridge_; }

 private:
  pid_t pid_ = -1;
  UniqueFd toHost_;
  UniqueFd fromHost_;
  Bytes replyBuffer_;
  std::optional<nativemount::JournalBridge> bridge_;
};

// A JournalDrive in this process, set up as the host sets up its own.
class LocalDrive {
 public:
  LocalDrive(const fs::path& folder, const testing::TestService& service, const std::string& drive)
      : client_(service.url(), service.token(), folder / "network.json",
                folder / "network-policy.json", ContentCacheLocation::driveDirectory(folder)),
        drive_(folder / "write-journal", client_, drive, options()) {
    drive_.start();
  }
  ~LocalDrive() { drive_.close(); }

  JournalDrive& drive() { return drive_; }

 private:
  static JournalDrive::Options options() {
    JournalDrive::Options options;
    options.monitorNetwork = true;
    options.initialNetworkAvailable = true;
    return options;
  }

  KessaClient client_;
  JournalDrive drive_;
};

class Fixture {
 public:
  Fixture() {
    // The control socket of the host lives in the runtime folder.
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    ::unsetenv("VARNEX_CHANGE_FD");

    drive_ = service_.model().addDrive("Bench");
    service_.model().addFolder(drive_, "/docs");
    service_.model().addFile(drive_, kStatPath, bytesOf("quarterly figures\n"));
    content_ = patternBytes(kFileBytes, 20261217);
    service_.model().addFile(drive_, kBigPath, content_);

    const fs::path hostFolder = folder_.path() / "Mounts" / drive_;
    makePrivateFolder(hostFolder);
    writePrivateFile(hostFolder / "mount.json", json::write(Json{{"endpoint", service_.url()},
                                                                 {"token", service_.token()},
                                                                 {"drive", drive_},
                                                                 {"name", "Bench"}}));
    host_.emplace(hostFolder, drive_);
    const fs::path localFolder = folder_.path() / "Local" / drive_;
    makePrivateFolder(localFolder);
    local_.emplace(localFolder, service_, drive_);

    const Json stat = host_->ask(statRequest());
    if (!stat.contains("entry")) failBenchmark("stat through the host: " + json::write(stat));
    statInode_ = local_->drive().entryAt(kStatPath).inode;
    bigInode_ = local_->drive().entryAt(kBigPath).inode;
    const Json hostBig =
        host_->ask(bytesOf(json::write(Json{{"operation", "stat"}, {"path", kBigPath}})));
    hostBigInode_ = hostBig.at("entry").at("inode").get<std::string>();
    // Warm both sides and check one range each way.
    for (std::int64_t read = 0; read < kReads; ++read) {
      hostRead(read * kReadBytes);
      local_->drive().readForMount(bigInode_, read * kReadBytes, kReadBytes);
    }
    const Bytes framed = framedRead(3 * kReadBytes);
    for (const ByteView range : {hostRead(3 * kReadBytes), ByteView(framed)}) {
      if (!std::equal(range.begin(), range.end(), content_.begin() + 3 * kReadBytes) ||
          range.size() != static_cast<std::size_t>(kReadBytes)) {
        failBenchmark("range check");
      }
    }
  }
  ~Fixture() {
    host_.reset();
    local_.reset();
  }

  static Bytes statRequest() {
    return bytesOf(json::write(Json{{"operation", "stat"}, {"path", kStatPath}}));
  }
  HostProgram& host() { return *host_; }
  JournalDrive& drive() { return local_->drive(); }
  const std::string& statInode() const { return statInode_; }
  const std::string& bigInode() const { return bigInode_; }

  // Through the bridge into the kept buffer; valid until the next read.
  ByteView hostRead(std::int64_t offset) {
    nativemount::BridgeResponse reply;
    if (host_->bridge().call(readRequest(offset), reply, readBuffer_) || !reply.placed) {
      failBenchmark("read through the bridge");
    }
    return ByteView(readBuffer_).first(*reply.placed);
  }
  // Through the bridge, `use` given the bytes where they arrived.
  void inPlaceRead(std::int64_t offset, const nativemount::JournalBridge::ReadUse& use) {
    if (host_->bridge().readInPlace(readRequest(offset), use)) {
      failBenchmark("read in place through the bridge");
    }
  }

  nativemount::BridgeRequest readRequest(std::int64_t offset) const {
    nativemount::BridgeRequest request;
    request.operation = "read";
    request.inode = hostBigInode_;
    request.offset = offset;
    request.length = kReadBytes;
    return request;
  }

  Bytes framedRead(std::int64_t offset) {
    const ByteView reply = host_->exchange(bytesOf(json::write(Json{{"operation", "read"},
                                                                    {"inode", hostBigInode_},
                                                                    {"offset", offset},
                                                                    {"length", kReadBytes}})));
    // Read as the mount helper reads its replies.
    return nativemount::BridgeResponse::decode(reply).bytes;
  }

 private:
  BenchFolder folder_;
  BenchFolder runtime_ = BenchFolder::forSockets();
  testing::TestService service_;
  std::string drive_;
  Bytes content_;
  std::optional<HostProgram> host_;
  std::optional<LocalDrive> local_;
  std::string statInode_;
  std::string bigInode_;
  std::string hostBigInode_;
  Bytes readBuffer_ = Bytes(static_cast<std::size_t>(kReadBytes));
};

Fixture& fixture() {
  static Fixture fixture;
  return fixture;
}

// What a "stat" reply of `entry` carries.
Bytes statFacts(FileEntry entry) {
  MountResponse reply;
  reply.entry = std::move(entry);
  return reply.body();
}

// 1000 stats of the file by `stat`, digested as `workload`.
template <class Stat>
void statsBy(benchmark::State& state, const char* workload, Stat stat) {
  FirstPass digest(state, workload);
  for (auto _ : state) {
    PassDigest* pass = digest.next();
    int answered = 0;
    for (int each = 0; each < kStats; ++each) {
      const FileEntry entry = stat();
      if (entry.path == kStatPath) ++answered;
      if (pass) pass->add(statFacts(entry));
    }
    if (answered != kStats) state.SkipWithError("wrong entries");
  }
  state.SetItemsProcessed(state.iterations() * kStats);
}

void HostStats(benchmark::State& state) {
  const Bytes request = Fixture::statRequest();
  statsBy(state, "stat entries",
          [&] { return FileEntry::fromJson(fixture().host().ask(request).at("entry")); });
}

void DriveEntries(benchmark::State& state) {
  statsBy(state, "in-process entries",
          [] { return fixture().drive().entry(fixture().statInode()); });
}

void DriveEntriesAt(benchmark::State& state) {
  statsBy(state, "in-process entries by path", [] { return fixture().drive().entryAt(kStatPath); });
}

// The whole file in 1 MiB reads by `read` (given the offset and what to do with the bytes it
// read, called once), digested as `workload`.
template <class Read>
void readsBy(benchmark::State& state, const char* workload, Read read) {
  FirstPass digest(state, workload);
  for (auto _ : state) {
    PassDigest* pass = digest.next();
    std::int64_t total = 0;
    for (std::int64_t each = 0; each < kReads; ++each) {
      read(each * kReadBytes, [&](ByteView bytes) {
        if (pass) pass->add(bytes);
        total += static_cast<std::int64_t>(bytes.size());
      });
    }
    if (total != kFileBytes) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void InPlaceReads(benchmark::State& state) {
  readsBy(state, "warm file in place",
          [](std::int64_t offset, auto use) { fixture().inPlaceRead(offset, use); });
}

void HostReads(benchmark::State& state) {
  readsBy(state, "warm file",
          [](std::int64_t offset, auto use) { use(fixture().hostRead(offset)); });
}

void FramedReads(benchmark::State& state) {
  readsBy(state, "warm file in frames",
          [](std::int64_t offset, auto use) { use(fixture().framedRead(offset)); });
}

void DriveReads(benchmark::State& state) {
  readsBy(state, "warm file in-process", [](std::int64_t offset, auto use) {
    use(fixture().drive().readForMount(fixture().bigInode(), offset, kReadBytes));
  });
}

constexpr int kRepetitions = 3;

BENCHMARK(HostStats)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(DriveEntries)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(DriveEntriesAt)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(InPlaceReads)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(HostReads)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(FramedReads)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(DriveReads)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

void prepare() { fixture(); }

void report(RatioReporter& reporter) {
  // Time of the baseline over time of the host: the host's rate as a share of the baseline's.
  reporter.printRatio("stat rate through the host / in-process JournalDrive::entry",
                      "DriveEntries/min_time:0.300/repeats:3/real_time_median",
                      "HostStats/min_time:0.300/repeats:3/real_time_median", Aim::atLeast(0.5));
  reporter.printRatio("stat rate through the host / in-process JournalDrive::entryAt",
                      "DriveEntriesAt/min_time:0.300/repeats:3/real_time_median",
                      "HostStats/min_time:0.300/repeats:3/real_time_median", Aim::atLeast(0.5));
  reporter.printRatio("1 MiB warm read rate through the host, in place / in-process readForMount",
                      "DriveReads/min_time:0.300/repeats:3/real_time_median",
                      "InPlaceReads/min_time:0.300/repeats:3/real_time_median", Aim::atLeast(0.5));
  reporter.printRatio(
      "1 MiB warm read rate through the host, into a buffer / in-process readForMount",
      "DriveReads/min_time:0.300/repeats:3/real_time_median",
      "HostReads/min_time:0.300/repeats:3/real_time_median", Aim::atLeast(0.5));
  reporter.requireSameBytes("stat entries", "in-process entries");
  reporter.requireSameBytes("stat entries", "in-process entries by path");
  reporter.requireSameBytes("warm file", "warm file in-process");
  reporter.requireSameBytes("warm file in place", "warm file in-process");
  reporter.requireSameBytes("warm file in frames", "warm file in-process");
}

}  // namespace

BenchProgram benchProgram() { return {.setUp = prepare, .report = report}; }

}  // namespace kessa
