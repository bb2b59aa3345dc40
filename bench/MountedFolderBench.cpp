// The drive as a folder beside what a Linux user would otherwise have, with the same workloads
// in the same run: the drive of the service double mounted by the real VarnexNativeMount in its
// 4-argument form (FUSE here) over the real VarnexJournalHost ("Mounted"); a local folder on the
// same disk ("Local"); and a stock Samba share (tests/native-smb/smb/peers/samba-peer.sh) on
// 127.0.0.1 mounted with smbnetfs -o big_writes ("Smbnetfs"), whose share sits at
// <mount>/127.0.0.1:<port>/kessa.
//
// Workloads (one pass each, 3 repetitions interleaved at random; the time is the workload's
// alone, set by hand):
//   ReadWarm: read of the 256 MiB file "big" (bytes of a fixed seed) in 1 MiB reads, after one
//     untimed read of it; a pass's time is the median of kWarmReads such reads, each opening the
//     file anew, so that a moment of load on the machine moves neither folder's figure.
//   ReadCold: the same read with no cached copy. Local: the file's pages dropped with
//     posix_fadvise(DONTNEED). Smbnetfs: dropped the same way on both sides (Samba's folder and
//     the smbnetfs file). Mounted: a helper and host started for the pass over a new private
//     folder and mount point (untimed), so every byte comes from the service double.
//   WriteFsync: 256 MiB written in 1 MiB writes to a new file, then fsync and close.
//   Create2000: 2,000 new files of 4 KiB each (open, write, close) in a new folder.
//   List10000: `ls -l` of a folder of 10,000 files of 16 bytes. The mounted folder's is made at
//     the service double (as a drive's folder arrives), the others directly on disk (Samba's in
//     its shared folder).
//   GitStatus: `git status` in a committed tree of 2,000 files, after one untimed `git status`
//     (the index refreshed for the folder's own inodes and times). The tree is made and committed
//     in the local folder and copied, .git included, to the service double as the drive's files
//     (through the mount, `cp -a` of its 4,000 files took minutes) and into Samba's folder.
//   Extract: `tar -xf` of that tree's 2,000 files (no .git) into a new folder.
//   Rsync: `rsync -a` of the same files from the local disk into a new folder.
//   RemoveTree: `rm -rf` of a tree extracted (untimed) in the pass before it.
//   PlainCommit (no folder): 200 rows committed one by one to plain SQLite with the journal's
//     settings, on the same disk: the time of one durable change.
//   On the mounted folder the changes each of the last three made are counted in the host's
//   journal, and the pass waits (untimed) until the journal has sent them all, so that no upload
//   runs beside the next workload.
// The checks: every read's SHA-256 is the file's; every written file reaches its store with that
// digest (for Mounted, the service double, awaited untimed after the pass, as are the created
// files); every create pass and `ls -l` counts its entries; `git status` says the tree is clean.
// A workload smbnetfs cannot do fails its run and counts as won. Ratios are times (mounted over
// baseline, medians): below 1 the mounted folder is faster. Aims: mounted / smbnetfs at most 1
// everywhere; mounted / local at most 1.5 for the warm read and 3 for the write with fsync; for
// Extract, Rsync and RemoveTree the mounted time over its allowance at most 1, the allowance being
// 10 times the local time or, when more, 1.5 plain commits per change the step made.
// Every mount is unmounted and every process stopped at the end, also when setup fails or the
// run is interrupted with SIGINT or SIGTERM.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "KessaCore/journal/JournalDatabase.h"
#include "bench/BenchFolder.h"
#include "bench/BenchProgram.h"
#include "bench/PlainSqliteCommit.h"
#include "bench/RatioReporter.h"
#include "bench/SambaPeer.h"
#include "platform/FullTransfer.h"
#include "platform/Json.h"
#include "platform/MountTable.h"
#include "platform/Sha256.h"
#include "platform/UniqueFd.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/PipedProgram.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ServiceHarness.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBigBytes = 256u << 20;
constexpr std::size_t kChunk = 1u << 20;
constexpr int kCreated = 2000;
constexpr int kListed = 10000;
constexpr int kTreeFiles = 2000;
constexpr int kPlainCommits = 200;
constexpr int kRepetitions = 3;
constexpr int kWarmReads = 5;
constexpr double kSettleSeconds = 600;
const std::string kCredential(64, 'c');

void makePrivateFolder(const fs::path& folder) {
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all);
}

bool mountedAt(const fs::path& target) {
  std::ifstream file("/proc/self/mountinfo");
  std::ostringstream text;
  text << file.rdbuf();
  for (const auto& row : MountTable::parse(text.str())) {
    if (row.mountPoint == target) return true;
  }
  return false;
}

// Detaches whatever is still mounted at `target`, live or dead.
void detach(const fs::path& target) {
  for (int tries = 0; tries < 10 && mountedAt(target); ++tries) {
    if (testing::runProgram({"fusermount3", "-u", "-z", target.string()}, 30).status != 0) {
      ::umount2(target.c_str(), MNT_DETACH);
    }
  }
}

double secondsSince(Clock::time_point began) {
  return std::chrono::duration<double>(Clock::now() - began).count();
}

// The processes this run started and its scratch folder, for an interruption: SIGINT or SIGTERM
// ends them (each unmounts what it mounted), waits for them, removes the folder and exits, with
// async-signal-safe calls only. Safe for concurrent use.
class Interruption {
 public:
  static void watch(pid_t pid) {
    for (std::atomic<pid_t>& slot : slots_) {
      pid_t empty = 0;
      if (slot.compare_exchange_strong(empty, pid)) return;
    }
  }
  static void forget(pid_t pid) {
    for (std::atomic<pid_t>& slot : slots_) {
      pid_t known = pid;
      if (slot.compare_exchange_strong(known, 0)) return;
    }
  }
  // REQUIRES: called once, before any process starts.
  static void install(const fs::path& scratch) {
    const std::string text = scratch.string();
    if (text.size() >= sizeof scratch_) std::abort();
    std::memcpy(scratch_, text.c_str(), text.size() + 1);
    ::signal(SIGINT, stop);
    ::signal(SIGTERM, stop);
  }

 private:
  static void stop(int) {
    for (std::atomic<pid_t>& slot : slots_) {
      if (const pid_t pid = slot.load(); pid > 0) ::kill(pid, SIGTERM);
    }
    for (std::atomic<pid_t>& slot : slots_) {
      if (const pid_t pid = slot.load(); pid > 0) ::waitpid(pid, nullptr, 0);
    }
    // The raw system call: glibc's fork() takes the allocator's locks, which the interrupted
    // thread may hold.
    if (const pid_t remover = static_cast<pid_t>(::syscall(SYS_fork)); remover == 0) {
      char* const arguments[] = {const_cast<char*>("/bin/rm"), const_cast<char*>("-rf"), scratch_,
                                 nullptr};
      ::execv("/bin/rm", arguments);
      ::_exit(127);
    } else if (remover > 0) {
      ::waitpid(remover, nullptr, 0);
    }
    ::_exit(130);
  }

  static inline std::atomic<pid_t> slots_[8];
  static inline char scratch_[4096];
};

// The drive mounted at `target` by the real helper over a new private folder `folder`, its caches
// in a new support folder beside it, as the app starts it; stopped
// with SIGTERM (which unmounts) at destruction, and anything left detached.
class DriveMount {
 public:
  DriveMount(const fs::path& folder, const fs::path& target, testing::TestService& service,
             const std::string& drive)
      : folder_(folder), target_(target) {
    makePrivateFolder(folder);
    makePrivateFolder(target);
    // As the app writes it: the caches in the support folder's managed store.
    const fs::path support = folder.parent_path() / "support";
    makePrivateFolder(support);
    testing::writeFile(folder / "mount.json",
                       json::write(Json{{"endpoint", service.url()},
                                        {"token", service.token()},
                                        {"drive", drive},
                                        {"name", "Bench"},
                                        {"cacheSupportDirectory", support.string()}}));
    helper_ = std::make_unique<testing::HelperProcess>(
        std::vector<std::string>{KESSA_NATIVE_MOUNT, KESSA_JOURNAL_HOST, folder.string(), drive,
                                 target.string()},
        kCredential + "\n",
        std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime_.path().string()});
    Interruption::watch(helper_->pid());
    const std::optional<std::string> ready = helper_->readyLine(120);
    if (!ready) {
      helper_->wait(10);
      throw std::runtime_error("no ready line from the helper: " + helper_->errorText());
    }
    hostPid_ = json::parse(*ready).at("journal_pid").get<pid_t>();
  }
  ~DriveMount() {
    Interruption::forget(helper_->pid());
    helper_->signal(SIGTERM);
    const int status = helper_->wait(60);
    if (status != 0) std::fprintf(stderr, "helper ended with %d\n", status);
    detach(target_);
    // The host ends after the helper; a host left over is stopped by its pid.
    if (hostPid_ > 0 && ::kill(hostPid_, 0) == 0 &&
        !testing::eventually([&] { return ::kill(hostPid_, 0) != 0; }, 30)) {
      ::kill(hostPid_, SIGKILL);
    }
  }
  DriveMount(const DriveMount&) = delete;
  DriveMount& operator=(const DriveMount&) = delete;

  pid_t helperPid() const { return helper_->pid(); }
  pid_t hostPid() const { return hostPid_; }
  // The changes the host's journal has taken so far, sent or not.
  std::int64_t changesMade() const {
    const std::unique_ptr<JournalDatabase> journal =
        JournalDatabase::openReader(folder_ / "write-journal");
    const std::vector<JournalDatabase::Row> rows =
        journal->query("SELECT seq FROM sqlite_sequence WHERE name='mutations'");
    return rows.empty() ? 0 : *rows.front().at("seq").ifInteger();
  }
  // The changes of the host's journal that wait to be sent.
  std::int64_t changesWaiting() const {
    const std::unique_ptr<JournalDatabase> journal =
        JournalDatabase::openReader(folder_ / "write-journal");
    return *journal->query("SELECT count(*) AS n FROM mutations WHERE state<>'committed'")
                .front()
                .at("n")
                .ifInteger();
  }

 private:
  // The host's control socket.
  BenchFolder runtime_ = BenchFolder::forSockets();
  fs::path folder_;
  fs::path target_;
  std::unique_ptr<testing::HelperProcess> helper_;
  pid_t hostPid_ = -1;
};

// smbnetfs in the foreground at `target`, signed in to every share with Samba's user; its
// configuration in a private home of its own. Unmounted and ended at destruction.
class SmbnetfsMount {
 public:
  SmbnetfsMount(const fs::path& home, const fs::path& target) : target_(target) {
    makePrivateFolder(home / ".smb");
    testing::writeFile(home / ".smb" / "smbnetfs.conf",
                       std::string("auth \"") + kSambaUser + "\" \"" + kSambaPassword +
                           "\"\nlog_file \"" + (home / "smbnetfs.log").string() + "\"\n");
    fs::create_directories(target);
    testing::PipedProgram::Options options;
    options.environment["HOME"] = home.string();
    program_.emplace(
        std::vector<std::string>{"/usr/bin/smbnetfs", target.string(), "-f", "-o", "big_writes"},
        options);
    Interruption::watch(program_->pid());
    if (!testing::eventually([&] { return mountedAt(target); }, 60)) {
      throw std::runtime_error("smbnetfs did not mount (its log is in " + home.string() + ")");
    }
  }
  ~SmbnetfsMount() {
    Interruption::forget(program_->pid());
    detach(target_);
    program_->wait(30);  // killed after that
  }
  SmbnetfsMount(const SmbnetfsMount&) = delete;
  SmbnetfsMount& operator=(const SmbnetfsMount&) = delete;

 private:
  fs::path target_;
  std::optional<testing::PipedProgram> program_;
};

void writeFileBytes(const fs::path& path, ByteView bytes) {
  UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out.valid()) throw std::system_error(errno, std::generic_category(), path.string());
  writeAll(out.get(), bytes, "write");
}

void dropPages(const fs::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid() || ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_DONTNEED) != 0) {
    throw std::runtime_error("cannot drop the pages of " + path.string());
  }
}

std::size_t entriesIn(const fs::path& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
  return count;
}

// The three folders and what stands behind them.
class Fixture {
 public:
  Fixture() {
    Interruption::install(root());
    content_ = patternBytes(kBigBytes, 20261217);
    digest_ = Sha256::hex(content_);
    drive_ = model().addDrive("Bench");
    // git in this run: no user or system configuration, an identity of its own.
    testing::writeFile(root() / "gitconfig",
                       "[user]\n\tname = Bench\n\temail = bench@example.invalid\n"
                       "[safe]\n\tdirectory = *\n");
    ::setenv("GIT_CONFIG_GLOBAL", (root() / "gitconfig").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);

    fs::create_directories(local());
    fs::create_directories(sambaFolder());
    // The read file and the listed folder: at the service double, and on disk for the others.
    model().addFile(drive_, "/big", content_);
    model().addFolder(drive_, "/listed");
    for (const fs::path& folder : {local(), sambaFolder()}) {
      writeFileBytes(folder / "big", content_);
      fs::create_directories(folder / "listed");
    }
    for (int i = 0; i < kListed; ++i) {
      const std::string name = "entry-" + std::to_string(i);
      const Bytes bytes = bytesOf("listed entry " + std::to_string(i % 100));
      model().addFile(drive_, "/listed/" + name, bytes);
      for (const fs::path& folder : {local(), sambaFolder()}) {
        writeFileBytes(folder / "listed" / name, bytes);
      }
    }
    makeTree();

    samba_.emplace(root(), sambaFolder());
    Interruption::watch(samba_->pid());
    smbnetfs_.emplace(root() / "smbnetfs-home", root() / "smbnetfs");
    drive_mount_.emplace(root() / "mounted-private" / drive_, mounted(), harness_.service(),
                         drive_);
    copyTreeToService();
    const testing::ProgramResult copy =
        testing::runProgram({"cp", "-a", (local() / "tree").string(), sambaFolder().string()}, 600);
    if (copy.status != 0) throw std::runtime_error("cp into Samba's folder: " + copy.output);
  }
  ~Fixture() {
    if (samba_) Interruption::forget(samba_->pid());
  }

  testing::ServiceModel& model() { return harness_.service().model(); }
  testing::TestService& service() { return harness_.service(); }
  const std::string& drive() const { return drive_; }
  const Bytes& content() const { return content_; }
  const std::string& digest() const { return digest_; }
  fs::path root() const { return harness_.folder(); }
  fs::path local() const { return root() / "local"; }
  fs::path mounted() const { return root() / "Drive"; }
  fs::path sambaFolder() const { return root() / "samba"; }
  fs::path smbnetfs() const {
    return root() / "smbnetfs" / ("127.0.0.1:" + std::to_string(samba_->port())) / "kessa";
  }
  const DriveMount& driveMount() const { return *drive_mount_; }
  // The tree's files without .git, archived.
  fs::path tarball() const { return root() / "tree.tar"; }
  // A new name, used once in this run.
  std::string next(const std::string& stem) { return stem + "-" + std::to_string(++names_); }

 private:
  // A tree of kTreeFiles small files in 20 folders, committed with git in the local folder.
  void makeTree() {
    const fs::path tree = local() / "tree";
    std::mt19937 random(7);
    for (int i = 0; i < kTreeFiles; ++i) {
      const fs::path folder = tree / ("dir-" + std::to_string(i % 20));
      fs::create_directories(folder);
      writeFileBytes(folder / ("file-" + std::to_string(i) + ".txt"),
                     bytesOf("line " + std::to_string(random()) + "\n"));
    }
    for (const std::vector<std::string>& step :
         {std::vector<std::string>{"git", "-C", tree.string(), "init", "-q"},
          std::vector<std::string>{"git", "-C", tree.string(), "add", "."},
          std::vector<std::string>{"git", "-C", tree.string(), "commit", "-q", "-m", "tree"}}) {
      const testing::ProgramResult result = testing::runProgram(step, 600);
      if (result.status != 0) throw std::runtime_error("git in the local tree: " + result.output);
    }
    const testing::ProgramResult archived = testing::runProgram(
        {"tar", "-cf", tarball().string(), "--exclude=.git", "-C", tree.string(), "."}, 600);
    if (archived.status != 0) throw std::runtime_error("tar of the tree: " + archived.output);
  }
  // The local tree, .git included, as files of the drive at the service double: copying its
  // 4,000 files through the mount would take minutes of the run.
  void copyTreeToService() {
    const fs::path tree = local() / "tree";
    model().addFolder(drive_, "/tree");
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
      const std::string path = "/tree/" + fs::relative(entry.path(), tree).generic_string();
      if (entry.is_directory()) {
        model().addFolder(drive_, path);
      } else {
        model().addFile(drive_, path, bytesOf(testing::readFile(entry.path())));
      }
    }
  }

  testing::ServiceHarness harness_;
  Bytes content_;
  std::string digest_;
  std::string drive_;
  int names_ = 0;
  // Declared in the order of starting; destroyed in reverse, the mounts first.
  std::optional<SambaPeer> samba_;
  std::optional<SmbnetfsMount> smbnetfs_;
  std::optional<DriveMount> drive_mount_;
};

std::optional<Fixture> made;
Fixture& fixture() { return *made; }

enum class Where { mounted, local, smbnetfs };

fs::path folderOf(Where where) {
  switch (where) {
    case Where::mounted:
      return fixture().mounted();
    case Where::local:
      return fixture().local();
    case Where::smbnetfs:
      return fixture().smbnetfs();
  }
  std::abort();
}

const char* nameOf(Where where) {
  switch (where) {
    case Where::mounted:
      return "mounted";
    case Where::local:
      return "local";
    case Where::smbnetfs:
      return "smbnetfs";
  }
  std::abort();
}

// The timed read of `path` into `into`; its time in seconds.
double timedRead(const fs::path& path, Bytes& into) {
  const auto began = Clock::now();
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) throw std::system_error(errno, std::generic_category(), path.string());
  std::size_t have = 0;
  while (have < into.size()) {
    const ssize_t got = ::read(in.get(), into.data() + have, std::min(kChunk, into.size() - have));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::system_error(errno, std::generic_category(), "read");
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  const double seconds = secondsSince(began);
  if (have != into.size()) throw std::runtime_error("the file ended early");
  return seconds;
}

// The workloads that failed in one of their runs, as "<workload>/<folder>". One thread.
std::set<std::string>& failedWorkloads() {
  static std::set<std::string> names;
  return names;
}

// Runs one pass of a workload, turning a failure into the run's error.
template <class Pass>
void passes(benchmark::State& state, const std::string& workload, Pass pass) {
  for (auto _ : state) {
    try {
      state.SetIterationTime(pass());
    } catch (const std::exception& failure) {
      failedWorkloads().insert(workload);
      state.SkipWithError(failure.what());
      return;
    }
  }
}

void checkRead(const Bytes& bytes, const std::string& workload) {
  MovedBytes::shared().record(workload, Sha256::hex(bytes));
}

template <Where where>
void ReadWarm(benchmark::State& state) {
  Bytes into(kBigBytes);
  passes(state, std::string("ReadWarm/") + nameOf(where), [&] {
    const fs::path big = folderOf(where) / "big";
    digestOfFile(big);
    std::vector<double> reads;
    for (int read = 0; read < kWarmReads; ++read) {
      reads.push_back(timedRead(big, into));
      checkRead(into, std::string("read ") + nameOf(where));
    }
    std::sort(reads.begin(), reads.end());
    return reads[reads.size() / 2];
  });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigBytes));
}

template <Where where>
void ReadCold(benchmark::State& state) {
  Bytes into(kBigBytes);
  passes(state, std::string("ReadCold/") + nameOf(where), [&] {
    double seconds = 0;
    if constexpr (where == Where::mounted) {
      // A new helper over a new private folder: no range cache, no page cache.
      const std::string name = fixture().next("cold");
      const fs::path target = fixture().root() / (name + "-target");
      {
        DriveMount fresh(fixture().root() / name / fixture().drive(), target, fixture().service(),
                         fixture().drive());
        seconds = timedRead(target / "big", into);
      }
      fs::remove_all(fixture().root() / name);
      fs::remove(target);
    } else {
      if (where == Where::smbnetfs) dropPages(fixture().sambaFolder() / "big");
      dropPages(folderOf(where) / "big");
      seconds = timedRead(folderOf(where) / "big", into);
    }
    checkRead(into, std::string("read ") + nameOf(where));
    return seconds;
  });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigBytes));
}

// The digest of `path`'s live content at the service double once it holds `size` bytes, or
// nothing before.
std::optional<std::string> serviceDigest(const std::string& path, std::size_t size) {
  try {
    const Json entry = fixture().model().entry(fixture().drive(), path);
    if (entry.at("size").get<std::int64_t>() != static_cast<std::int64_t>(size)) {
      return std::nullopt;
    }
    return Sha256::hex(
        fixture().model().readContent({{"drive", fixture().drive()},
                                       {"inode", entry.at("inode").get<std::string>()},
                                       {"offset", "0"},
                                       {"length", std::to_string(size)}}));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

template <Where where>
void WriteFsync(benchmark::State& state) {
  passes(state, std::string("WriteFsync/") + nameOf(where), [&] {
    const std::string name = fixture().next("written");
    const fs::path path = folderOf(where) / name;
    const Bytes& content = fixture().content();
    const auto began = Clock::now();
    {
      UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
      if (!out.valid()) throw std::system_error(errno, std::generic_category(), "create");
      for (std::size_t at = 0; at < content.size(); at += kChunk) {
        writeAll(out.get(), ByteView(content.data() + at, std::min(kChunk, content.size() - at)),
                 "write");
      }
      if (::fsync(out.get()) != 0) throw std::system_error(errno, std::generic_category(), "fsync");
    }
    const double seconds = secondsSince(began);
    // The bytes as their store holds them; the mounted folder's once uploaded, so that the next
    // workload does not run beside the upload.
    std::string stored;
    if constexpr (where == Where::mounted) {
      std::optional<std::string> digest;
      if (!testing::eventually([&] { return (digest = serviceDigest("/" + name, kBigBytes)); },
                               kSettleSeconds)) {
        throw std::runtime_error("the written file did not reach the service double");
      }
      stored = *digest;
    } else {
      const fs::path store =
          where == Where::local ? path : fixture().sambaFolder() / name;  // Samba's own folder
      stored = digestOfFile(store);
    }
    MovedBytes::shared().record(std::string("write ") + nameOf(where), stored);
    fs::remove(path);
    return seconds;
  });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigBytes));
}

template <Where where>
void Create2000(benchmark::State& state) {
  const Bytes page = patternBytes(4096, 11);
  passes(state, std::string("Create2000/") + nameOf(where), [&] {
    const std::string name = fixture().next("created");
    const fs::path folder = folderOf(where) / name;
    fs::create_directory(folder);
    const auto began = Clock::now();
    for (int i = 0; i < kCreated; ++i) {
      const fs::path path = folder / ("f-" + std::to_string(i));
      UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
      if (!out.valid()) throw std::system_error(errno, std::generic_category(), path.string());
      writeAll(out.get(), ByteView(page.data(), page.size()), "write");
    }
    const double seconds = secondsSince(began);
    if (entriesIn(folder) != kCreated) throw std::runtime_error("created files missing");
    if constexpr (where == Where::mounted) {
      // Uploaded before anything else runs.
      const auto uploaded = [&] {
        for (int i = kCreated - 1; i >= 0; --i) {
          try {
            const Json entry =
                fixture().model().entry(fixture().drive(), "/" + name + "/f-" + std::to_string(i));
            if (entry.at("size").get<std::int64_t>() != 4096) return false;
          } catch (const std::exception&) {
            return false;
          }
        }
        return true;
      };
      if (!testing::eventually(uploaded, kSettleSeconds)) {
        throw std::runtime_error("the created files did not reach the service double");
      }
    }
    fs::remove_all(folder);
    return seconds;
  });
  state.counters["files"] = kCreated;
}

template <Where where>
void List10000(benchmark::State& state) {
  passes(state, std::string("List10000/") + nameOf(where), [&] {
    const auto began = Clock::now();
    const testing::ProgramResult listing =
        testing::runProgram({"ls", "-l", (folderOf(where) / "listed").string()}, 600);
    const double seconds = secondsSince(began);
    if (listing.status != 0) throw std::runtime_error("ls -l: " + listing.output);
    // "total …" and one line per entry.
    const auto lines = std::count(listing.output.begin(), listing.output.end(), '\n');
    if (lines != kListed + 1) {
      throw std::runtime_error("ls -l listed " + std::to_string(lines - 1) + " entries");
    }
    return seconds;
  });
  state.counters["entries"] = kListed;
}

template <Where where>
void GitStatus(benchmark::State& state) {
  const std::vector<std::string> status{"git", "-C", (folderOf(where) / "tree").string(), "status"};
  passes(state, std::string("GitStatus/") + nameOf(where), [&] {
    // The first status in a copied tree refreshes the index for the folder's own inodes.
    const testing::ProgramResult first = testing::runProgram(status, 600);
    if (first.status != 0) throw std::runtime_error("git status: " + first.output);
    const auto began = Clock::now();
    const testing::ProgramResult result = testing::runProgram(status, 600);
    const double seconds = secondsSince(began);
    if (result.status != 0 ||
        result.output.find("nothing to commit, working tree clean") == std::string::npos) {
      throw std::runtime_error("git status: " + result.output);
    }
    return seconds;
  });
  state.counters["files"] = kTreeFiles;
}

std::size_t filesUnder(const fs::path& folder) {
  std::size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) ++count;
  }
  return count;
}

// The changes the mounted folder's journal took in each pass of a workload.
std::map<std::string, std::vector<double>>& changesOf() {
  static std::map<std::string, std::vector<double>> changes;
  return changes;
}

// Waits until the mounted folder's journal has sent every change; nothing for another folder.
template <Where where>
void settle() {
  if constexpr (where == Where::mounted) {
    if (!testing::eventually([] { return fixture().driveMount().changesWaiting() == 0; },
                             kSettleSeconds)) {
      throw std::runtime_error("the journal did not send its changes");
    }
  }
}

// The seconds `arguments` ran; the changes it made in the mounted folder's journal are counted
// for `workload`, and sent (untimed) before this returns.
template <Where where>
double timedStep(const std::string& workload, const std::vector<std::string>& arguments) {
  std::int64_t before = 0;
  if constexpr (where == Where::mounted) before = fixture().driveMount().changesMade();
  const auto began = Clock::now();
  const testing::ProgramResult result = testing::runProgram(arguments, 1800);
  const double seconds = secondsSince(began);
  if (result.status != 0) throw std::runtime_error(arguments.front() + ": " + result.output);
  if constexpr (where == Where::mounted) {
    changesOf()[workload].push_back(
        static_cast<double>(fixture().driveMount().changesMade() - before));
  }
  settle<where>();
  return seconds;
}

// Makes a new folder, runs `pass` on it, checks that it holds the tree's files unless
// `empties`, and removes it (untimed, every change sent).
template <Where where, class Pass>
double inNewFolder(const std::string& stem, bool empties, Pass pass) {
  const fs::path folder = folderOf(where) / fixture().next(stem);
  fs::create_directory(folder);
  settle<where>();
  const double seconds = pass(folder);
  if (!empties && filesUnder(folder) != kTreeFiles) {
    throw std::runtime_error("the tree's files are not all in " + folder.string());
  }
  if (empties && fs::exists(folder)) throw std::runtime_error(folder.string() + " is left");
  fs::remove_all(folder);
  settle<where>();
  return seconds;
}

template <Where where>
void Extract(benchmark::State& state) {
  passes(state, std::string("Extract/") + nameOf(where), [&] {
    return inNewFolder<where>("extracted", false, [](const fs::path& folder) {
      return timedStep<where>("Extract",
                              {"tar", "-xf", fixture().tarball().string(), "-C", folder.string()});
    });
  });
  state.counters["files"] = kTreeFiles;
}

template <Where where>
void Rsync(benchmark::State& state) {
  passes(state, std::string("Rsync/") + nameOf(where), [&] {
    return inNewFolder<where>("synced", false, [](const fs::path& folder) {
      return timedStep<where>(
          "Rsync", {"rsync", "-a", "--exclude=.git", (fixture().local() / "tree").string() + "/",
                    folder.string() + "/"});
    });
  });
  state.counters["files"] = kTreeFiles;
}

template <Where where>
void RemoveTree(benchmark::State& state) {
  passes(state, std::string("RemoveTree/") + nameOf(where), [&] {
    return inNewFolder<where>("removed", true, [](const fs::path& folder) {
      const fs::path tree = folder / "tree";
      fs::create_directory(tree);
      const testing::ProgramResult extracted = testing::runProgram(
          {"tar", "-xf", fixture().tarball().string(), "-C", tree.string()}, 1800);
      if (extracted.status != 0) throw std::runtime_error("tar: " + extracted.output);
      settle<where>();
      const double seconds = timedStep<where>("RemoveTree", {"rm", "-rf", tree.string()});
      fs::remove(folder);
      return seconds;
    });
  });
  state.counters["files"] = kTreeFiles;
}

void PlainCommit(benchmark::State& state) {
  const Bytes command = bytesOf(R"({"kind":"create","path":"/tree/dir-0/file-0.txt"})");
  const Bytes payload = patternBytes(64, 3);
  passes(state, "PlainCommit", [&] {
    const fs::path folder = fixture().root() / fixture().next("plain");
    fs::create_directory(folder);
    double seconds = 0;
    {
      PlainSqliteCommit plain(folder / "plain.sqlite");
      const auto began = Clock::now();
      for (int i = 0; i < kPlainCommits; ++i) {
        if (!plain.commit(command, payload)) throw std::runtime_error("plain commit failed");
      }
      seconds = secondsSince(began);
    }
    fs::remove_all(folder);
    return seconds;
  });
  state.counters["commits"] = kPlainCommits;
}

#define FOLDER_BENCHMARK(workload, where)                    \
  BENCHMARK(::kessa::stickyFailures<workload<Where::where>>) \
      ->Name(#workload "/" #where)                           \
      ->Iterations(1)                                        \
      ->Repetitions(kRepetitions)                            \
      ->ReportAggregatesOnly(true)                           \
      ->UseManualTime()                                      \
      ->Unit(benchmark::kMillisecond)
#define ALL_FOLDERS(workload)          \
  FOLDER_BENCHMARK(workload, mounted); \
  FOLDER_BENCHMARK(workload, local);   \
  FOLDER_BENCHMARK(workload, smbnetfs)
ALL_FOLDERS(ReadWarm);
ALL_FOLDERS(ReadCold);
ALL_FOLDERS(WriteFsync);
ALL_FOLDERS(Create2000);
ALL_FOLDERS(List10000);
ALL_FOLDERS(GitStatus);
ALL_FOLDERS(Extract);
ALL_FOLDERS(Rsync);
ALL_FOLDERS(RemoveTree);
BENCHMARK(PlainCommit)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void report(RatioReporter& reporter) {
  const std::string tail = "/iterations:1/repeats:3/manual_time_median";
  // The aims against the local folder; against smbnetfs every workload aims at 1.
  const std::pair<const char*, Aim> workloads[] = {
      {"ReadWarm", Aim::atMost(1.5)}, {"ReadCold", Aim::none()},  {"WriteFsync", Aim::atMost(3)},
      {"Create2000", Aim::none()},    {"List10000", Aim::none()}, {"GitStatus", Aim::none()},
      {"Extract", Aim::none()},       {"Rsync", Aim::none()},     {"RemoveTree", Aim::none()}};
  for (const auto& [workload, local] : workloads) {
    const std::string w = workload;
    reporter.printRatio(w + " time, mounted / local", w + "/mounted" + tail, w + "/local" + tail,
                        local);
    if (reporter.ran(w + "/mounted" + tail) && failedWorkloads().count(w + "/smbnetfs") != 0) {
      reporter.printWon("ratio " + w + " time, mounted / smbnetfs",
                        "won (smbnetfs could not do it)", Aim::atMost(1));
    } else {
      reporter.printRatio(w + " time, mounted / smbnetfs", w + "/mounted" + tail,
                          w + "/smbnetfs" + tail, Aim::atMost(1));
    }
  }
  // Each step within 10 times the local folder, or within 1.5 plain commits per change it made
  // where that allows more.
  const std::optional<double> commits = reporter.seconds("PlainCommit" + tail);
  for (const std::string w : {"Extract", "Rsync", "RemoveTree"}) {
    const std::optional<double> mounted = reporter.seconds(w + "/mounted" + tail);
    const std::optional<double> local = reporter.seconds(w + "/local" + tail);
    if (!mounted || !local || !commits) continue;
    const double changes = median(changesOf()[w]);
    reporter.printFigure("changes made, " + w + "/mounted", changes, Aim::none());
    const double allowance = std::max(10 * *local, 1.5 * changes * *commits / kPlainCommits);
    reporter.printFigure(
        "ratio " + w + " time, mounted / allowance (10 local, 1.5 commits a change)",
        *mounted / allowance, Aim::atMost(1));
  }
  for (const char* where : {"local", "smbnetfs"}) {
    reporter.requireSameBytes("read mounted", std::string("read ") + where);
    reporter.requireSameBytes("write mounted", std::string("write ") + where);
  }
  reporter.requireSameBytes("read mounted", "write mounted");
}

}  // namespace

BenchProgram benchProgram() {
  return {.setUp =
              [] {
                try {
                  made.emplace();
                } catch (const std::exception& failure) {
                  made.reset();
                  failBenchmark(std::string("setup: ") + failure.what());
                }
              },
          .report = report,
          .tearDown = [] { made.reset(); }};
}

}  // namespace kessa
