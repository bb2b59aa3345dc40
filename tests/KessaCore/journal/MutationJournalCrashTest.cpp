// Crashes of a real process that writes the journal: a child is killed with SIGKILL at a random
// moment, and the next open must find every change it acknowledged, whole, and nothing twice.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "platform/FullTransfer.h"
#include "tests/KessaCore/journal/JournalQueueFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

constexpr const char* kIdentity =
    "0000000000000000000000000000000000000000000000000000000000000001";
constexpr const char* kDrive = "crash-drive";

// A pipe whose write end a child inherits; the parent reads what the child wrote before it died.
class Pipe {
 public:
  Pipe() {
    if (::pipe2(ends_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
  }
  ~Pipe() {
    ::close(ends_[0]);
    if (ends_[1] >= 0) ::close(ends_[1]);
  }
  void write(const std::string& line) const {
    std::size_t sent = 0;
    while (sent < line.size()) {
      const ssize_t n = ::write(ends_[1], line.data() + sent, line.size() - sent);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ::_exit(98);
      sent += static_cast<std::size_t>(n);
    }
  }
  // True once the text read so far holds `lines` whole lines; false when `seconds` pass first.
  bool waitForLines(std::size_t lines, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '\n')) < lines) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd entry{ends_[0], POLLIN, 0};
      if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
        return false;
      }
      if (!readSome()) return false;
    }
    return true;
  }
  int writeEnd() const { return ends_[1]; }
  // Everything written, once every writer has gone. The parent's own write end is closed first.
  std::string drain() {
    ::close(ends_[1]);
    ends_[1] = -1;
    while (readSome()) {
    }
    return text_;
  }

 private:
  bool readSome() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(ends_[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      text_.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
  }

  int ends_[2] = {-1, -1};
  std::string text_;
};

// Carries the pruning crash test's settings to its child.
constexpr const char* kCrashChildVariable = "KESSA_JOURNAL_CRASH_CHILD";

// This test program run again as MutationJournalCrashChild.Run, with `config` in its environment
// and `writeEnd` as its descriptor 3. The destructor kills and reaps a child still running.
class SpawnedChild {
 public:
  SpawnedChild(const Json& config, int writeEnd) {
    const std::string variable = std::string(kCrashChildVariable) + "=" + config.dump();
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
    environment.push_back(const_cast<char*>(variable.c_str()));
    environment.push_back(nullptr);
    std::string program = std::filesystem::read_symlink("/proc/self/exe");
    std::string filter = "--gtest_filter=MutationJournalCrashChild.Run";
    char* arguments[] = {program.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd, 3);
    const int failed =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, arguments, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::system_error(failed, std::generic_category(), "posix_spawn");
  }
  ~SpawnedChild() {
    if (pid_ > 0) kill();
  }
  SpawnedChild(const SpawnedChild&) = delete;
  SpawnedChild& operator=(const SpawnedChild&) = delete;

  // Kills the child with SIGKILL and returns its end: 128 + the signal, or its exit status when
  // it had ended by itself.
  int kill() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
};

// Large enough that a write of it spans several pages of the log; the other large enough to be
// staged beside the database instead.
const Bytes kPayload(6000, 'p');
const Bytes kStagedPayload(StagedPayloads::kSmallestBytes + 4000, 's');

// The files of the journal folder's staged payloads.
std::set<std::string> stagedFiles(const std::filesystem::path& folder) {
  std::set<std::string> names;
  if (!std::filesystem::exists(folder / StagedPayloads::kFolderName)) return names;
  for (const auto& entry :
       std::filesystem::directory_iterator(folder / StagedPayloads::kFolderName)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The staged files the rows of the journal in `folder` name.
std::set<std::string> namedStagedFiles(JournalDatabase& reader) {
  std::set<std::string> names;
  for (const JournalRow& row :
       reader.query("SELECT payload FROM mutations WHERE typeof(payload)='text'")) {
    names.insert(StagedPayloads::parse(*row.at("payload").ifText())->file);
  }
  return names;
}

std::vector<Uuid> linesToIds(const std::string& text) {
  std::vector<Uuid> ids;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    if (const auto id = Uuid::parse(text.substr(start, end - start))) ids.push_back(*id);
  }
  return ids;
}

// Run with every commit synced, and with commits left in the log's pages for a later sync
// (syncOnRequest): a kill of the process keeps the kernel's pages, so neither loses a change it
// acknowledged.
class MutationJournalCrashTest : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Syncs, MutationJournalCrashTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "OnRequest" : "EachCommit";
                         });

TEST_P(MutationJournalCrashTest, EveryAcknowledgedChangeSurvivesAKillWholeAndInOrder) {
  const bool onRequest = GetParam();
  testing::TemporaryDirectory root;
  const std::filesystem::path folder = root / "write-journal";
  std::mt19937 random(20261217);
  std::int64_t lastSeq = 0;
  std::size_t acknowledged = 0;
  std::size_t rows = 0;
  int roundsWithoutChanges = 0;
  for (int round = 0; round < 200; ++round) {
    // Every other round's writes are staged: their bytes go to a file beside the database.
    const Bytes& payload = round % 4 < 2 ? kPayload : kStagedPayload;
    Pipe pipe;
    {
      testing::ChildProcess child([&] {
        auto journal =
            MutationJournal::openWriter(folder, kIdentity, kDrive, MutationJournal::kDriveQuotas);
        if (onRequest) journal->syncOnRequest();
        pipe.write("open\n");
        for (;;) {
          // The id is printed only once enqueue has returned: the change is acknowledged.
          const Uuid stored = journal->enqueue(
              JournalCommand::Write{"/file", JournalVersion::remote(""), 0, std::nullopt}, payload);
          pipe.write(stored.text() + "\n");
        }
        return 0;
      });
      // Most kills fall among the changes; every eighth one may fall while the journal opens.
      // Every other round waits for a first acknowledgement too, so that kills between later
      // changes happen however slowly this machine's disk syncs.
      if (round % 8 != 0) {
        ASSERT_TRUE(pipe.waitForLines(round % 2 == 1 ? 2 : 1, 30))
            << "the child never opened or never acknowledged a change";
      }
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::uniform_int_distribution<int>(0, 12000)(random)));
      child.kill(SIGKILL);
      ASSERT_EQ(child.wait(), 128 + SIGKILL);
    }
    const std::vector<Uuid> printed = linesToIds(pipe.drain());
    acknowledged += printed.size();
    if (printed.empty()) ++roundsWithoutChanges;

    auto journal =
        MutationJournal::openWriter(folder, kIdentity, kDrive, MutationJournal::kDriveQuotas);
    for (const Uuid& id : printed) {
      const MutationRecord record = journal->record(id);
      ASSERT_EQ(record.state, "pending");
      ASSERT_EQ(record.attempts, 0);
      ASSERT_EQ(record.payload, payload) << "round " << round;
    }
    journal->close();
    auto reader = JournalDatabase::openReader(folder);
    ASSERT_EQ(*reader->query("PRAGMA integrity_check").at(0).at("integrity_check").ifText(), "ok");
    // The open removed what a kill left between an append and its row's commit.
    ASSERT_EQ(stagedFiles(folder), namedStagedFiles(*reader)) << "round " << round;
    const auto stored = reader->query("SELECT seq,id FROM mutations WHERE seq>? ORDER BY seq",
                                      {JournalValue::integer(lastSeq)});
    // This round's rows come after every earlier one, the acknowledged ones in their order; at
    // most one more was committed just before the kill without being acknowledged.
    ASSERT_GE(stored.size(), printed.size());
    ASSERT_LE(stored.size(), printed.size() + 1);
    for (std::size_t i = 0; i < printed.size(); ++i) {
      ASSERT_EQ(*stored[i].at("id").ifText(), printed[i].text()) << "round " << round;
    }
    const auto count = reader->query("SELECT COUNT(*) n FROM mutations");
    rows += stored.size();
    ASSERT_EQ(*count.at(0).at("n").ifInteger(), static_cast<std::int64_t>(rows));
    if (!stored.empty()) lastSeq = *stored.back().at("seq").ifInteger();
  }
  // The kills fell both before the first change and between later ones.
  EXPECT_GT(acknowledged, 50u);
  EXPECT_GT(roundsWithoutChanges, 0);
}

// The service's transport, with a process that dies after the service answered and before the
// journal could commit the receipt: it signals, then waits to be killed.
class DiesAfterTheReply final : public JournalTransport {
 public:
  DiesAfterTheReply(JournalTransport& inner, testing::PipeSignal& replied)
      : inner_(inner), replied_(replied) {}

  void verifySupport(std::stop_token stop) override { inner_.verifySupport(stop); }
  void verifyFileSystemSupport(std::stop_token stop) override {
    inner_.verifyFileSystemSupport(stop);
  }
  using JournalTransport::execute;
  Bytes execute(const JournalRequest& request, std::stop_token stop) override {
    Bytes reply = inner_.execute(request, stop);
    replied_.notify();
    ::pause();
    return reply;
  }

 private:
  JournalTransport& inner_;
  testing::PipeSignal& replied_;
};

class MutationJournalCrashReplayTest : public testing::JournalQueueFixture {};

TEST_F(MutationJournalCrashReplayTest, AChangeAnsweredBeforeTheCrashIsSentAgainAndAppliedOnce) {
  const FileEntry file =
      FileEntry::fromJson(service().model().addFile(drive_, "/f", bytesOf("abc")));
  open()->enqueue(writeTo("/f", JournalVersion::remote(*file.head), 3), bytesOf("def"));
  const auto applied = [&] {
    return service()
        .model()
        .call("events", {{"drive", drive_}, {"since", 0}}, service().token(), {})
        .size();
  };
  const std::size_t before = applied();

  testing::PipeSignal replied;
  testing::ChildProcess child([&] {
    auto journal = open();
    auto client = harness_.client();
    CloudJournalTransport cloud(*client);
    DiesAfterTheReply dying(cloud, replied);
    journal->replayOne(dying, 1000, nullptr);
    return 1;
  });
  ASSERT_TRUE(replied.wait(30)) << "the child never got the service's reply";
  child.kill(SIGKILL);
  ASSERT_EQ(child.wait(), 128 + SIGKILL);
  EXPECT_EQ(applied(), before + 1);

  auto journal = open();
  const MutationSnapshot snapshot = journal->snapshot();
  EXPECT_EQ(snapshot.pending, 1);
  // A later write names it, so its row stays once committed, to be looked at.
  const std::string sent = raw().text("SELECT id FROM mutations");
  journal->enqueue(writeTo("/f", JournalVersion::result(*Uuid::parse(sent)), 6), bytesOf("g"));
  const JournalReplay outcome = journal->replayOne(transport_, 1000, nullptr);
  ASSERT_EQ(outcome.kind, JournalReplay::Kind::committed);
  EXPECT_EQ(journal->record(*outcome.id).attempts, 2);
  EXPECT_EQ(applied(), before + 1);
  EXPECT_EQ(textOf(service().model().readContent(
                {{"drive", drive_}, {"inode", file.inode}, {"offset", "0"}, {"length", "10"}})),
            "abcdef");
  std::vector<std::string> keys;
  for (const auto& request : service().log().all()) {
    if (request.method == "PUT") keys.push_back(request.header("Idempotency-Key").value_or(""));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{outcome.id->text(), outcome.id->text()}));
}

// The child of the pruning crash test: keeps a chain of writes of one file going, each naming
// the write before it, writing each acknowledged id to descriptor 3, and sends the head whenever
// a write waits behind it, until it is killed.
TEST(MutationJournalCrashChild, Run) {
  const char* variable = std::getenv(kCrashChildVariable);
  if (variable == nullptr)
    GTEST_SKIP() << "runs only as the child of MutationJournalCrashReplayTest";
  const Json config = Json::parse(variable);
  auto journal =
      MutationJournal::openWriter(config["folder"].get<std::string>(), config["identity"],
                                  config["drive"], MutationJournal::kDriveQuotas);
  KessaClient client(config["url"], config["token"], std::nullopt, std::nullopt, std::nullopt);
  CloudJournalTransport cloud(client);
  JournalVersion expected = JournalVersion::fromJson(config["first"]);
  for (std::size_t written = 0;; ++written) {
    // Every other write is large enough to be staged beside the database.
    Bytes payload = bytesOf(Uuid::random().text());
    while (written % 2 == 1 && payload.size() < StagedPayloads::kSmallestBytes) {
      payload.insert(payload.end(), payload.begin(), payload.begin() + 36);
    }
    const Uuid stored =
        journal->enqueue(JournalCommand::Write{"/f", expected, 0, std::nullopt}, payload);
    const std::string line = stored.text() + "\n";
    writeAll(3, ByteView(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()),
             "crash child: acknowledgement");
    expected = JournalVersion::result(stored);
    if (journal->snapshot().pending >= 2) {
      journal->replayOne(cloud, Clock::system().wallSeconds(), nullptr);
    }
  }
}

// The rounds of the replay's crash test: 20 in every run, more for a soak (200 by hand).
int replayCrashRounds() {
  const char* rounds = std::getenv("KESSA_JOURNAL_CRASH_ROUNDS");
  return rounds != nullptr && std::atoi(rounds) > 0 ? std::atoi(rounds) : 20;
}

// Crashes around a commit and the pruning it brings: the child keeps a chain of writes of one
// file going, each naming the write before it, and sends the head whenever a write waits behind
// it, so every commit keeps its receipt for the next write and frees the one before. The
// replay's records are committed without a sync of their own, the changes with one. A SIGKILL
// at a random moment may fall between the service's reply and the commit, inside the commit
// transaction, or between two changes. The next open must find every dependency of a waiting
// change stored, and committed ones with their receipt; at the end every change has reached the
// service, each key was applied once however often it was sent, and the queue is empty.
TEST_F(MutationJournalCrashReplayTest, AKillAroundACommitAndItsPruningLosesNoDependency) {
  service().model().addFile(drive_, "/f", Bytes(36, '-'));
  const auto applied = [&] {
    return service()
        .model()
        .call("events", {{"drive", drive_}, {"since", 0}}, service().token(), {})
        .size();
  };
  const std::size_t before = applied();
  std::mt19937 random(20261218);
  std::set<Uuid> acknowledged;
  const int rounds = replayCrashRounds();
  for (int round = 0; round < rounds; ++round) {
    const std::string newest =
        std::filesystem::exists(folder())
            ? raw().text("SELECT id FROM mutations ORDER BY seq DESC LIMIT 1")
            : std::string();
    const JournalVersion first = newest.empty() ? JournalVersion::remote(headOf("/f"))
                                                : JournalVersion::result(*Uuid::parse(newest));
    Pipe pipe;
    {
      // A program of its own, not a fork: the service double's threads may hold the
      // allocator's lock at the moment of a fork, and the child would then never run.
      const Json config = {
          {"folder", folder().string()}, {"identity", identity_},      {"drive", drive_},
          {"url", service().url()},      {"token", service().token()}, {"first", first.toJson()}};
      SpawnedChild child(config, pipe.writeEnd());
      ASSERT_TRUE(pipe.waitForLines(2, 30)) << "the child never acknowledged two changes";
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(random)));
      ASSERT_EQ(child.kill(), 128 + SIGKILL);
    }
    for (const Uuid& id : linesToIds(pipe.drain())) acknowledged.insert(id);

    auto journal = open();
    auto reader = JournalDatabase::openReader(folder());
    ASSERT_EQ(*reader->query("PRAGMA integrity_check").at(0).at("integrity_check").ifText(), "ok");
    for (const JournalRow& row :
         reader->query("SELECT id FROM mutations WHERE state!='committed'")) {
      const MutationRecord waiting = journal->record(*Uuid::parse(*row.at("id").ifText()));
      for (const Uuid& dependency : waiting.command.dependencies()) {
        const MutationRecord needed = journal->record(dependency);
        ASSERT_TRUE(needed.state != "committed" || needed.response) << "round " << round;
      }
    }
    ASSERT_EQ(stagedFiles(folder()), namedStagedFiles(*reader)) << "round " << round;
  }
  // The rest goes up; each commit frees what it leaves unneeded, the last frees everything.
  auto journal = open();
  // The newest row is always waiting: nothing names it, so a commit would have freed it.
  const Bytes last =
      journal
          ->record(*Uuid::parse(raw().text("SELECT id FROM mutations ORDER BY seq DESC LIMIT 1")))
          .payload;
  JournalReplay outcome;
  while ((outcome = journal->replayOne(transport_, Clock::system().wallSeconds(), nullptr)).kind ==
         JournalReplay::Kind::committed) {
  }
  ASSERT_EQ(outcome, JournalReplay::idle());
  EXPECT_EQ(journal->snapshot(), MutationSnapshot{});
  EXPECT_EQ(stagedFiles(folder()), std::set<std::string>());
  const FileEntry file = FileEntry::fromJson(service().model().entry(drive_, "/f"));
  EXPECT_EQ(service().model().readContent({{"drive", drive_},
                                           {"inode", file.inode},
                                           {"offset", "0"},
                                           {"length", std::to_string(last.size())}}),
            last);
  // Every acknowledged change was sent; a change sent again after a kill kept its key and the
  // service applied it once.
  std::map<std::string, int> putsPerKey;
  for (const auto& request : service().log().all()) {
    if (request.method == "PUT") ++putsPerKey[request.header("Idempotency-Key").value_or("")];
  }
  for (const Uuid& id : acknowledged) EXPECT_TRUE(putsPerKey.contains(id.text())) << id.text();
  // A key goes again only when a kill fell between its send and its kept receipt.
  int sentAgain = 0;
  for (const auto& [key, puts] : putsPerKey) sentAgain += puts - 1;
  EXPECT_LE(sentAgain, rounds);
  EXPECT_EQ(applied(), before + putsPerKey.size());
  EXPECT_GE(acknowledged.size(), static_cast<std::size_t>(2 * rounds));
}

}  // namespace
}  // namespace kessa
