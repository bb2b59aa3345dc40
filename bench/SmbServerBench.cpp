// The SMB server alone, over the local-folder file system, beside stock Samba serving the same
// folder on another port, with the same clients in the same run.
//
// Workloads (127.0.0.1, one 256 MiB file of bytes from a fixed seed, smbclient at its default
// dialect, each run a new smbclient process, so the sign-in is part of the time):
//   KessaGet and SambaGet: smbclient get of the file to /dev/null.
//   KessaPut and SambaPut: smbclient put of the file from the local disk.
//   KessaCreateClose and SambaCreateClose: 500 CREATE and CLOSE round trips of one existing
//     file from one signed-in impacket connection, timed inside the Python process.
//   KessaList and SambaList (100, 1,000 and 10,000 files): smbclient ls of a folder holding that
//     many empty files; the ratio for each count, and how the time per file grows with the count.
//   KessaCopyChunk and KessaGetThenPut: a copy of the first 16 MiB of the file within the
//     server's share by one signed-in impacket connection, timed inside the Python process: by
//     server-side copy (a resume key, then 16 chunks of 1 MiB in one FSCTL_SRV_COPYCHUNK_WRITE),
//     and by reading the 16 MiB and writing them back in 1 MiB requests.
// Each run checks its result: smbclient's exit status and reported size, the count of round
// trips, the copy's size and digest. Samba comes from tests/native-smb/smb/peers/samba-peer.sh
// (KESSA_SAMBA_PEER names another path). Loopback and disk timings swing with the machine's load,
// so each workload runs 3 times, interleaved at random with the others, and the ratios compare
// medians (a ratio above 1 means the server is slower than Samba for that workload).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchFolder.h"
#include "bench/BenchProgram.h"
#include "bench/RatioReporter.h"
#include "bench/SambaPeer.h"
#include "native-smb/smb/Server.h"
#include "native-smb/smb/commands/CompoundChain.h"
#include "platform/Sha256.h"
#include "tests/native-smb/folder/LocalFolderFilesystem.h"

extern char** environ;

namespace kessa {
namespace {

constexpr int kRepetitions = 3;
constexpr std::size_t kFileBytes = 256u << 20;
constexpr int kRoundTrips = 500;
constexpr int kListingCounts[] = {100, 1000, 10000};
constexpr const char* kUser = "kessa";
constexpr const char* kPassword = "bench-credential";

constexpr const char* kCreateClose = R"(
import sys, time
from impacket.smbconnection import SMBConnection
from impacket import smb3structs as s3
port, count = int(sys.argv[1]), int(sys.argv[2])
connection = SMBConnection('127.0.0.1', '127.0.0.1', sess_port=port)
connection.login(sys.argv[3], sys.argv[4])
tree = connection.connectTree('kessa')
smb = connection.getSMBServer()
start = time.monotonic()
for _ in range(count):
    fid = smb.create(tree, 'small', s3.FILE_READ_DATA, s3.FILE_SHARE_READ, 0, s3.FILE_OPEN, 0)
    smb.close(tree, fid)
print('%d %.6f' % (count, time.monotonic() - start))
)";

constexpr std::size_t kCopyBytes = 16u << 20;
constexpr const char* kCopy = R"(
import struct, sys, time
from impacket.smbconnection import SMBConnection
from impacket import smb3structs as s3
port, mode = int(sys.argv[1]), sys.argv[2]
MIB = 1 << 20
connection = SMBConnection('127.0.0.1', '127.0.0.1', sess_port=port)
connection.login(sys.argv[3], sys.argv[4])
tree = connection.connectTree('kessa')
smb = connection.getSMBServer()
start = time.monotonic()
source = connection.openFile(tree, 'big')
target = connection.createFile(tree, 'copied')
if mode == 'copychunk':
    key = smb.ioctl(tree, source, s3.FSCTL_SRV_REQUEST_RESUME_KEY, s3.SMB2_0_IOCTL_IS_FSCTL,
                    maxInputResponse=0, maxOutputResponse=32)[:24]
    chunks = b''.join(struct.pack('<QQLL', i * MIB, i * MIB, MIB, 0) for i in range(16))
    request = key + struct.pack('<LL', 16, 0) + chunks
    reply = smb.ioctl(tree, target, s3.FSCTL_SRV_COPYCHUNK_WRITE, s3.SMB2_0_IOCTL_IS_FSCTL,
                      request, maxInputResponse=0, maxOutputResponse=12)
    assert struct.unpack('<LLL', reply[:12])[2] == 16 * MIB
else:
    for i in range(16):
        data = smb.read(tree, source, i * MIB, MIB)
        smb.write(tree, target, data, i * MIB, MIB)
connection.closeFile(tree, target)
connection.closeFile(tree, source)
print('%.6f' % (time.monotonic() - start))
)";

struct Fixture {
  BenchFolder folder;
  std::filesystem::path root = folder.path();
  std::filesystem::path share;
  std::filesystem::path local;
  std::unique_ptr<smb::Server> server;
  std::thread serving;
  std::uint16_t kessaPort = 0;
  std::uint16_t sambaPort = 0;
  pid_t samba = -1;
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

// Runs a command through the shell and returns its exit status and output.
std::pair<int, std::string> run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string smbclient(std::uint16_t port, const std::string& commands) {
  return "smbclient //127.0.0.1/kessa -p " + std::to_string(port) + " -U " + kUser + "%" +
         kPassword + " -c '" + commands + "'";
}

void setUp() {
  Fixture& f = fixture();
  f.share = f.root / "share";
  f.local = f.root / "local";
  std::filesystem::create_directories(f.share);
  std::filesystem::create_directories(f.local);
  const Bytes bytes = patternBytes(kFileBytes, 20261217);
  const auto* data = reinterpret_cast<const char*>(bytes.data());
  std::ofstream(f.share / "big", std::ios::binary).write(data, bytes.size());
  std::ofstream(f.local / "big", std::ios::binary).write(data, bytes.size());
  std::ofstream(f.share / "small") << "small";
  for (const int count : kListingCounts) {
    const std::filesystem::path folder = f.share / ("list" + std::to_string(count));
    std::filesystem::create_directories(folder);
    for (int i = 0; i < count; ++i) std::ofstream(folder / ("file-" + std::to_string(i)));
  }

  f.server = std::make_unique<smb::Server>("LUMA", smb::dispatchChain);
  f.server->addUser(kUser, kPassword);
  f.server->share("kessa", std::make_shared<testing::LocalFolderFilesystem>(f.share));
  UniqueFd listener = smb::Server::listenOnLoopback();
  f.kessaPort = smb::Server::portOf(listener.get());
  f.serving = std::thread(
      [listener = std::move(listener)]() mutable { fixture().server->serve(std::move(listener)); });

  const char* peer = std::getenv("KESSA_SAMBA_PEER");
  const std::string script = peer != nullptr ? peer : KESSA_SAMBA_PEER_SCRIPT;
  const std::string ready = (f.root / "samba-ready").string();
  f.sambaPort = freePort();
  const std::string port = std::to_string(f.sambaPort);
  const std::string readyEnv = "PEER_READY_FILE=" + ready;
  std::vector<std::string> environment = {readyEnv};
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string share = f.share.string();
  char* argv[] = {const_cast<char*>("bash"),
                  const_cast<char*>(script.c_str()),
                  const_cast<char*>(share.c_str()),
                  const_cast<char*>(port.c_str()),
                  const_cast<char*>(kUser),
                  const_cast<char*>(kPassword),
                  nullptr};
  if (::posix_spawnp(&f.samba, "bash", nullptr, nullptr, argv, envp.data()) != 0) {
    std::fprintf(stderr, "cannot start Samba from %s\n", script.c_str());
    std::exit(1);
  }
  for (int waited = 0; !std::filesystem::exists(ready); ++waited) {
    if (waited > 300) {
      std::fprintf(stderr, "Samba did not start from %s\n", script.c_str());
      std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void tearDown() {
  Fixture& f = fixture();
  ::kill(f.samba, SIGTERM);
  ::waitpid(f.samba, nullptr, 0);
  f.server->close();
  f.serving.join();
}

void get(benchmark::State& state, std::uint16_t port) {
  for (auto _ : state) {
    const auto [status, output] = run(smbclient(port, "get big /dev/null"));
    if (status != 0 || output.find("of size 268435456") == std::string::npos) {
      state.SkipWithError(("get failed: " + output).c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void put(benchmark::State& state, std::uint16_t port) {
  const std::string local = (fixture().local / "big").string();
  for (auto _ : state) {
    const auto [status, output] = run(smbclient(port, "put " + local + " copy"));
    if (status != 0 || std::filesystem::file_size(fixture().share / "copy") != kFileBytes) {
      state.SkipWithError(("put failed: " + output).c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void createClose(benchmark::State& state, std::uint16_t port) {
  for (auto _ : state) {
    const auto [status, output] =
        run(std::string("/usr/bin/python3 -c \"$KESSA_BENCH_SCRIPT\" ") + std::to_string(port) +
            " " + std::to_string(kRoundTrips) + " " + kUser + " " + kPassword);
    int count = 0;
    double seconds = 0;
    if (status != 0 || std::sscanf(output.c_str(), "%d %lf", &count, &seconds) != 2 ||
        count != kRoundTrips) {
      state.SkipWithError(("round trips failed: " + output).c_str());
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(state.iterations() * kRoundTrips);
}

void list(benchmark::State& state, std::uint16_t port) {
  const auto count = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    const auto [status, output] = run(smbclient(port, "ls list" + std::to_string(count) + "\\*"));
    std::size_t listed = 0;
    for (std::size_t at = output.find("file-"); at != std::string::npos;
         at = output.find("file-", at + 1)) {
      ++listed;
    }
    if (status != 0 || listed != count) {
      state.SkipWithError(("ls failed: " + output.substr(0, 2000)).c_str());
      return;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

// The digest of `length` bytes of the file at `path`.
std::string digestOf(const std::filesystem::path& path, std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), length);
  return Sha256::hex(bytes);
}

void copy(benchmark::State& state, const char* mode) {
  const std::string expected = digestOf(fixture().share / "big", kCopyBytes);
  for (auto _ : state) {
    const std::filesystem::path copied = fixture().share / "copied";
    std::filesystem::remove(copied);
    const auto [status, output] =
        run(std::string("/usr/bin/python3 -c \"$KESSA_BENCH_COPY\" ") +
            std::to_string(fixture().kessaPort) + " " + mode + " " + kUser + " " + kPassword);
    double seconds = 0;
    if (status != 0 || std::sscanf(output.c_str(), "%lf", &seconds) != 1 ||
        std::filesystem::file_size(copied) != kCopyBytes ||
        digestOf(copied, kCopyBytes) != expected) {
      state.SkipWithError(("copy failed: " + output).c_str());
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCopyBytes));
}

void KessaGet(benchmark::State& state) { get(state, fixture().kessaPort); }
void SambaGet(benchmark::State& state) { get(state, fixture().sambaPort); }
void KessaPut(benchmark::State& state) { put(state, fixture().kessaPort); }
void SambaPut(benchmark::State& state) { put(state, fixture().sambaPort); }
void KessaCreateClose(benchmark::State& state) { createClose(state, fixture().kessaPort); }
void SambaCreateClose(benchmark::State& state) { createClose(state, fixture().sambaPort); }
void KessaList(benchmark::State& state) { list(state, fixture().kessaPort); }
void SambaList(benchmark::State& state) { list(state, fixture().sambaPort); }
void KessaCopyChunk(benchmark::State& state) { copy(state, "copychunk"); }
void KessaGetThenPut(benchmark::State& state) { copy(state, "get-then-put"); }

#define SMB_BENCHMARK(name)        \
  KESSA_BENCHMARK(name)            \
      ->Iterations(1)              \
      ->Repetitions(kRepetitions)  \
      ->ReportAggregatesOnly(true) \
      ->Unit(benchmark::kMillisecond)
SMB_BENCHMARK(KessaGet)->UseRealTime();
SMB_BENCHMARK(SambaGet)->UseRealTime();
SMB_BENCHMARK(KessaPut)->UseRealTime();
SMB_BENCHMARK(SambaPut)->UseRealTime();
SMB_BENCHMARK(KessaCreateClose)->UseManualTime();
SMB_BENCHMARK(SambaCreateClose)->UseManualTime();
SMB_BENCHMARK(KessaList)->Arg(100)->Arg(1000)->Arg(10000)->UseRealTime();
SMB_BENCHMARK(SambaList)->Arg(100)->Arg(1000)->Arg(10000)->UseRealTime();
SMB_BENCHMARK(KessaCopyChunk)->UseManualTime();
SMB_BENCHMARK(KessaGetThenPut)->UseManualTime();

void prepare() {
  ::setenv("KESSA_BENCH_SCRIPT", kCreateClose, 1);
  ::setenv("KESSA_BENCH_COPY", kCopy, 1);
  setUp();
}

void report(RatioReporter& reporter) {
  reporter.printRatio("smbclient get, server / Samba",
                      "KessaGet/iterations:1/repeats:3/real_time_median",
                      "SambaGet/iterations:1/repeats:3/real_time_median", Aim::atMost(1));
  reporter.printRatio("smbclient put, server / Samba",
                      "KessaPut/iterations:1/repeats:3/real_time_median",
                      "SambaPut/iterations:1/repeats:3/real_time_median", Aim::atMost(1 / 0.9));
  reporter.printRatio("CREATE+CLOSE round trips, server / Samba",
                      "KessaCreateClose/iterations:1/repeats:3/manual_time_median",
                      "SambaCreateClose/iterations:1/repeats:3/manual_time_median",
                      Aim::atMost(1 / 0.8));
  for (const int count : kListingCounts) {
    const std::string suffix =
        "/" + std::to_string(count) + "/iterations:1/repeats:3/real_time_median";
    reporter.printRatio("smbclient ls of " + std::to_string(count) + " files, server / Samba",
                        "KessaList" + suffix, "SambaList" + suffix,
                        count == 10000 ? Aim::atMost(1) : Aim::none());
  }
  // How the time grows: the cost of each file beyond the smaller count, in milliseconds.
  for (const char* server : {"Kessa", "Samba"}) {
    const std::string name = std::string(server) + "List/";
    const std::string tail = "/iterations:1/repeats:3/real_time_median";
    reporter.printDifference(std::string(server) + " ms per file, 100 to 1,000",
                             name + "1000" + tail, name + "100" + tail, 900, Aim::none());
    reporter.printDifference(std::string(server) + " ms per file, 1,000 to 10,000",
                             name + "10000" + tail, name + "1000" + tail, 9000, Aim::none());
  }
  reporter.printRatio("16 MiB copy in the share, copychunk / get-then-put",
                      "KessaCopyChunk/iterations:1/repeats:3/manual_time_median",
                      "KessaGetThenPut/iterations:1/repeats:3/manual_time_median", Aim::atMost(1));
}

}  // namespace

BenchProgram benchProgram() { return {.setUp = prepare, .report = report, .tearDown = tearDown}; }

}  // namespace kessa
