// Kill and resume: a helper process (this test program, run again with ImportResumeChild.Run)
// imports a folder tree into the service double and is killed with -9 at chosen moments: during
// the scan, between saving a request and sending it, while the service holds a content write,
// after the service applied a request and before its reply was saved, during the metadata pass,
// with the publish pending, and at random. Each new helper restores the saved import and steps
// on. In the end the drive holds exactly the source (content digests, modes, times, attributes),
// every idempotency key took effect once, and no staging item is left.
//
// The regular run imports about 24 MiB to stay within a few seconds; KESSA_IMPORT_RESUME_LARGE=1
// imports about 200 MB (40 MB files) instead.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "KessaCore/client/journal/CloudJournalTransport.h"
#include "KessaCore/transfers/import/ImportTransfer.h"
#include "platform/Base64.h"
#include "platform/Sha256.h"
#include "tests/support/BytePattern.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"
#include "tests/support/RawDatabase.h"
#include "tests/support/ServiceHarness.h"

extern char** environ;

namespace kessa {
namespace {

namespace fs = std::filesystem;
using testing::Fault;
using testing::FaultPlan;

constexpr const char* kChildVariable = "KESSA_IMPORT_RESUME";

// Where a helper kills itself: "scan:<n>" at the n-th status read of the scan, or
// "<before|after>:<kind>:<n>" around its n-th request of that kind (create, write, metadata,
// rename, delete); empty for none.
struct KillPoint {
  std::string when;
  std::string kind;
  int count = 0;
  fs::path signal;  // written just before the helper stops to be killed

  static KillPoint parse(const std::string& text, fs::path signal) {
    KillPoint point{.when = "", .kind = "", .count = 0, .signal = std::move(signal)};
    if (text.empty()) return point;
    const auto first = text.find(':');
    const auto last = text.rfind(':');
    point.when = text.substr(0, first);
    point.kind = first == last ? "" : text.substr(first + 1, last - first - 1);
    point.count = std::stoi(text.substr(last + 1));
    return point;
  }
  [[noreturn]] void stop() const {
    std::ofstream(signal) << "here\n";
    std::this_thread::sleep_for(std::chrono::seconds(60));
    std::_Exit(3);
  }
};

class StoppingSystem : public ImportSourceSystem {
 public:
  explicit StoppingSystem(const KillPoint& point) : point_(point) {}
  struct stat lstat(const fs::path& path) override {
    if (point_.when == "scan" && ++reads_ == point_.count) point_.stop();
    return ImportSourceSystem::lstat(path);
  }

 private:
  const KillPoint& point_;
  int reads_ = 0;
};

class StoppingTransport : public JournalTransport {
 public:
  StoppingTransport(std::shared_ptr<JournalTransport> inner, const KillPoint& point)
      : inner_(std::move(inner)), point_(point) {}
  void verifySupport(std::stop_token stop) override { inner_->verifySupport(stop); }
  void verifyModificationTimes(std::stop_token stop) override {
    inner_->verifyModificationTimes(stop);
  }
  Bytes execute(const JournalRequest& request, std::stop_token stop) override {
    return around(request, [&] { return inner_->execute(request, stop); });
  }
  Bytes execute(const JournalRequest& request, const UploadObserver& onUpload,
                std::stop_token stop) override {
    return around(request, [&] { return inner_->execute(request, onUpload, stop); });
  }

 private:
  template <class Send>
  Bytes around(const JournalRequest& request, Send send) {
    const std::string kind =
        request.content ? "write" : json::parse(request.body)["action"].get<std::string>();
    const bool chosen = kind == point_.kind && ++counts_[kind] == point_.count;
    if (chosen && point_.when == "before") point_.stop();
    Bytes reply = send();
    if (chosen && point_.when == "after") point_.stop();
    return reply;
  }

  const std::shared_ptr<JournalTransport> inner_;
  const KillPoint& point_;
  std::map<std::string, int> counts_;
};

// The helper: restores the one saved import and steps it to its end.
TEST(ImportResumeChild, Run) {
  const char* variable = std::getenv(kChildVariable);
  if (variable == nullptr) GTEST_SKIP() << "runs only as the helper process of ImportResumeTest";
  const Json config = Json::parse(variable);
  const KillPoint point =
      KillPoint::parse(config["kill"].get<std::string>(), config["signal"].get<std::string>());
  KessaClient client(config["url"], config["token"], std::nullopt, std::nullopt, std::nullopt);
  const std::string identity = client.journalIdentity("");
  ImportArchive archive(config["archive"].get<std::string>(), identity,
                        ImportArchive::kQueueMaximumBytes);
  std::vector<ImportArchive::Saved> saved = archive.restore(identity);
  ASSERT_EQ(saved.size(), 1u);
  StoppingSystem system(point);
  ImportTransfer transfer(
      saved[0].job.id, archive, saved[0].checkpoint, saved[0].nodes, client.importConnection(),
      std::make_shared<StoppingTransport>(std::make_shared<CloudJournalTransport>(client), point),
      system);
  for (int steps = 0; !transfer.step().complete; ++steps) ASSERT_LT(steps, 100000);
}

class ImportResumeTest : public ::testing::Test {
 protected:
  ImportResumeTest() {
    drive_ = service().model().addDrive("Drive");
    service().model().addFolder(drive_, "/in");
  }
  testing::TestService& service() { return harness_.service(); }
  static bool large() { return std::getenv("KESSA_IMPORT_RESUME_LARGE") != nullptr; }

  void makeSource(bool large) {
    const std::int64_t big = large ? 40'000'000 : 9 * 1048576 + 7;
    const int bigFiles = large ? 5 : 2;
    write("root/empty", 0, 0600);
    write("root/small.txt", 300, 0640);
    write("root/a/one.bin", 70'000, 0755);
    write("root/a/b/deep.txt", 12, 0400);
    for (int i = 0; i < bigFiles; ++i) write("root/a/b/big" + std::to_string(i), big, 0644);
    write("root/a/b/c/last", 1, 0711);
    fs::create_directories(source_ / "root/z-empty-folder");
    ASSERT_EQ(::setxattr((source_ / "root/small.txt").c_str(), "user.com.example.tag", "red", 3, 0),
              0);
    ASSERT_EQ(::setxattr((source_ / "root/a").c_str(), "user.note", "folder", 6, 0), 0);
    ASSERT_EQ(::chmod((source_ / "root/a/b").c_str(), 0750), 0);
  }
  void write(const std::string& relative, std::int64_t size, mode_t mode) {
    const fs::path path = source_ / relative;
    fs::create_directories(path.parent_path());
    const Bytes bytes = testing::pattern(size, size);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }

  // Runs one helper until it exits or, once `ready` holds (or its kill point is reached),
  // kills it with -9. Returns the exit status, or -9 when it was killed.
  int runHelper(const std::string& kill, const std::function<bool()>& ready = {},
                double randomDelay = 0) {
    const fs::path signal = harness_.folder() / "signal";
    fs::remove(signal);
    const Json config = {{"url", service().url()},
                         {"token", service().token()},
                         {"archive", archive_.string()},
                         {"kill", kill},
                         {"signal", signal.string()}};
    const std::string variable = std::string(kChildVariable) + "=" + config.dump();
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
    environment.push_back(const_cast<char*>(variable.c_str()));
    environment.push_back(nullptr);
    std::string program = fs::read_symlink("/proc/self/exe");
    std::string filter = "--gtest_filter=ImportResumeChild.Run";
    char* arguments[] = {program.data(), filter.data(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, arguments, environment.data()),
              0);
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + std::chrono::seconds(large() ? 900 : 120);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      const bool due = randomDelay > 0 && std::chrono::steady_clock::now() - started >
                                              std::chrono::duration<double>(randomDelay);
      if (fs::exists(signal) || (ready && ready()) || due) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -9;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << "the helper for \"" << kill << "\" neither finished nor stopped in time";
    return -1;
  }

  // The drive's copy of `local` at `path` matches it in kind, content, mode, time and attributes.
  void expectSame(const fs::path& local, const std::string& path) {
    SCOPED_TRACE(path);
    const Json entry = service().model().entry(drive_, path);
    struct stat status {};
    ASSERT_EQ(::lstat(local.c_str(), &status), 0);
    EXPECT_EQ(entry["kind"] == "directory", S_ISDIR(status.st_mode));
    EXPECT_EQ(entry["mode"], status.st_mode & 0777);
    EXPECT_DOUBLE_EQ(entry["modified"].get<double>(),
                     static_cast<double>(status.st_mtim.tv_sec) + status.st_mtim.tv_nsec / 1e9);
    char names[1024] = {};
    const ssize_t listed = ::listxattr(local.c_str(), names, sizeof(names));
    Json attributes = Json::object();
    for (ssize_t at = 0; at < listed; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
      const std::string name = names + at;
      if (!name.starts_with("user.")) continue;
      char value[256] = {};
      const ssize_t size = ::getxattr(local.c_str(), name.c_str(), value, sizeof(value));
      attributes[name.substr(5)] =
          encodeBase64(ByteView(reinterpret_cast<const std::uint8_t*>(value), size));
    }
    EXPECT_EQ(Json::parse(entry.value("xattrs", std::string("{}"))), attributes);
    if (S_ISDIR(status.st_mode)) {
      for (const auto& child : fs::directory_iterator(local)) {
        expectSame(child.path(), path + "/" + child.path().filename().string());
      }
      return;
    }
    const Bytes content =
        service().model().readContent({{"drive", drive_},
                                       {"inode", entry["inode"]},
                                       {"offset", "0"},
                                       {"length", std::to_string(status.st_size)}});
    std::ifstream in(local, std::ios::binary);
    const Bytes expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(Sha256::hex(content), Sha256::hex(expected));
  }

  testing::ServiceHarness harness_;
  std::string drive_;
  const fs::path source_ = harness_.folder() / "source";
  const fs::path archive_ = harness_.folder() / "Imports" / "archive";
};

TEST_F(ImportResumeTest, AnImportKilledAtAnyMomentEndsAsItsSource) {
  makeSource(large());
  auto client = harness_.client();
  {
    ImportArchive archive(archive_, client->journalIdentity(""), ImportArchive::kQueueMaximumBytes);
    archive.create(source_ / "root", drive_, "/in", client->journalIdentity(""), Uuid::random());
  }
  const std::size_t seedEvents =
      service()
          .model()
          .call("events", {{"drive", drive_}, {"since", 0}}, service().token(), {})
          .size();

  EXPECT_EQ(runHelper("scan:6"), -9);
  EXPECT_EQ(runHelper("before:create:3"), -9);
  auto held = std::make_shared<testing::FaultGate>();
  service().inject(FaultPlan::kContentWrite, Fault::heldAt(held));
  EXPECT_EQ(runHelper("", [&] { return held->waiting() == 1; }), -9);
  held->open();  // the service now applies the write whose helper is gone
  ASSERT_TRUE(testing::eventually([&] { return held->waiting() == 0; }));
  EXPECT_EQ(runHelper("after:write:1"), -9);
  std::mt19937 random(28);
  std::uniform_real_distribution<double> delay(0.05, 0.4);
  for (int i = 0; i < 2; ++i) runHelper("", {}, delay(random));
  EXPECT_EQ(runHelper("after:metadata:1"), -9);
  EXPECT_EQ(runHelper("before:rename:1"), -9);
  EXPECT_EQ(runHelper(""), 0);

  expectSame(source_ / "root", "/in/root");
  const Json listing =
      service().model().call("list", {{"drive", drive_}, {"path", "/in"}}, service().token(), {});
  ASSERT_EQ(listing.size(), 1u) << listing.dump();

  // A key sent again always carried the same request, and took effect once.
  std::map<std::string, std::pair<std::string, Bytes>> keyed;
  for (const testing::RecordedRequest& request : service().log().all()) {
    const auto key = request.header("Idempotency-Key");
    if (!key) continue;
    const auto [found, added] = keyed.emplace(*key, std::pair(request.rawQuery, request.body));
    if (!added) {
      EXPECT_EQ(found->second, std::pair(request.rawQuery, request.body)) << *key;
    }
  }
  const std::size_t events =
      service()
          .model()
          .call("events", {{"drive", drive_}, {"since", 0}}, service().token(), {})
          .size();
  EXPECT_EQ(events - seedEvents, keyed.size());
}

TEST_F(ImportResumeTest, ATamperedCheckpointSendsNothing) {
  makeSource(false);
  auto client = harness_.client();
  {
    ImportArchive archive(archive_, client->journalIdentity(""), ImportArchive::kQueueMaximumBytes);
    archive.create(source_ / "root", drive_, "/in", client->journalIdentity(""), Uuid::random());
  }
  EXPECT_EQ(runHelper("before:write:1"), -9);
  {
    testing::RawDatabase raw(archive_ / JournalDatabase::kFileName);
    // One byte of the saved checkpoint changes: its node count 12 reads 22.
    ASSERT_EQ(raw.exec("UPDATE imports SET checkpoint=CAST(replace(CAST(checkpoint AS TEXT),"
                       "'\"nodeCount\":1','\"nodeCount\":2') AS BLOB)"),
              SQLITE_OK);
  }
  service().clearLog();
  EXPECT_NE(runHelper(""), 0);
  EXPECT_TRUE(service().log().all().empty());
}

}  // namespace
}  // namespace kessa
