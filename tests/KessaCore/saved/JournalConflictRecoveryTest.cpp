// Keep-both recovery as the app runs it: a real journal whose head the service refused, the
// service double, a recovery folder on disk, and a UUID source that counts so that every name
// is known in advance.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "KessaCore/journal/JournalInspector.h"
#include "KessaCore/saved/JournalConflictRecovery.h"
#include "platform/Sha256.h"
#include "tests/KessaCore/namespace/JournalNamespaceFixture.h"
#include "tests/support/BytePattern.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Failures.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kMiB = 1048576;

// The n-th UUID the counting source draws, from 1.
std::string counted(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012d", n);
  return text;
}

class JournalConflictRecoveryTest : public testing::JournalNamespaceFixture {
 protected:
  // Draws 1, 2, 3, ... in the last octets.
  RecoveredPaths::UuidSource counting() {
    return [this] { return *Uuid::parse(counted(++drawn_)); };
  }

  // /Docs/a.txt with a 6 MiB cloud base and a local write in its middle, refused by the
  // service with 409 after the cloud version changed. Returns the blocked change.
  Uuid blockedWriteInTheMiddle() {
    service().model().addFolder(drive_, "/Docs");
    cloud_ = testing::pattern(0, 6 * kMiB);
    service().model().addFile(drive_, "/Docs/a.txt", cloud_);
    EXPECT_TRUE(browse("/"));
    EXPECT_TRUE(browse("/Docs"));
    local_ = namespace_->localWrite(namespace_->localEntry("/Docs/a.txt").inode, 3 * kMiB,
                                    bytesOf("LOCAL EDIT"));
    localBytes_ = cloud_;
    std::copy_n("LOCAL EDIT", 10, localBytes_.begin() + 3 * kMiB);
    changeRemotely("/Docs/a.txt");
    return refuseHead(testing::FaultPlan::kContentWrite);
  }

  // The service changes the file at `path`: its first bytes become "CLOUD".
  void changeRemotely(const std::string& path) {
    service().model().writeContent(
        {{"drive", drive_}, {"path", path}, {"expected", *remote(path).head}, {"offset", "0"}},
        bytesOf("CLOUD"));
  }
  // The service refuses the journal's head, sent on `route`, with 409; then the journal is
  // closed, as it is while the drive is not mounted.
  Uuid refuseHead(std::string_view route) {
    service().inject(route, testing::Fault::error(409, "The item changed on the server."));
    const JournalReplay outcome = journal_->replayOne(transport_, 1e10, nullptr);
    EXPECT_EQ(outcome.kind, JournalReplay::Kind::blocked);
    EXPECT_EQ(outcome.status, KessaFailure::kConflict);
    closeJournal();
    return outcome.id.value_or(Uuid::random());
  }

  void closeJournal() {
    namespace_.reset();
    journal_->close();
    journal_.reset();
  }

  RecoveredConflict recover(const Uuid& change) {
    return JournalConflictRecovery::keepBoth(folder(), *client_, drive_, change, root(), {},
                                             counting());
  }
  std::string endingOfRecovery(const Uuid& change) {
    return testing::endingOf([&] { recover(change); });
  }

  fs::path root() const { return recoveries_ / "Recovered"; }
  fs::path firstFolder() const { return root() / counted(1); }

  static std::string contentOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static struct stat statusOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
  }

  // The manifest of the one recovered /Docs/a.txt; `queued` says whether it names its copy.
  std::string expectedManifest(bool queued) const {
    const std::string recovered =
        queued ? "      \"recoveredPath\" : \"\\/a (local copy " + counted(2) + ").txt\",\n" : "";
    return "{\n"
           "  \"files\" : [\n"
           "    {\n"
           "      \"archivedOnly\" : " +
           std::string(queued ? "false" : "true") +
           ",\n"
           "      \"bytes\" : 6291456,\n"
           "      \"kind\" : \"file\",\n"
           "      \"localFile\" : \"Files\\/a.txt\",\n"
           "      \"mode\" : 420,\n"
           "      \"originalInode\" : \"" +
           local_.inode +
           "\",\n"
           "      \"originalPath\" : \"\\/Docs\\/a.txt\",\n" +
           recovered + "      \"sha256\" : \"" + Sha256::hex(localBytes_) +
           "\",\n"
           "      \"xattrs\" : \"{}\"\n"
           "    }\n"
           "  ],\n"
           "  \"format\" : 2\n"
           "}";
  }

  // The archived copy of /Docs/a.txt: the local view, private, with the saved time.
  void expectArchivedCopy(const fs::path& archive) {
    const fs::path copy = archive / "Files" / "a.txt";
    EXPECT_TRUE(contentOf(copy) == textOf(localBytes_));
    const struct stat status = statusOf(copy);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(static_cast<double>(status.st_mtim.tv_sec) + status.st_mtim.tv_nsec / 1e9,
              local_.modified);
    // The journal copy is complete and still holds the blocked change.
    const JournalInspection inspection =
        JournalInspector::inspect(archive / "Journal", identity_, drive_);
    EXPECT_EQ(inspection.blocked, 1);
  }

  testing::TemporaryDirectory recoveries_;
  int drawn_ = 0;
  Bytes cloud_;
  FileEntry local_;
  Bytes localBytes_;
};

TEST_F(JournalConflictRecoveryTest, ABlockedWriteEndsWithBothVersionsOnTheService) {
  const Uuid blocked = blockedWriteInTheMiddle();
  const std::string copyPath = "/a (local copy " + counted(2) + ").txt";

  const RecoveredConflict result = recover(blocked);
  EXPECT_EQ(result.archive, firstFolder());
  ASSERT_EQ(result.files.size(), 1u);
  EXPECT_EQ(result.file().path, copyPath);
  EXPECT_EQ(result.file().size, 6 * kMiB);
  expectArchivedCopy(result.archive);
  EXPECT_EQ(contentOf(result.archive / "recovery.json"), expectedManifest(/*queued=*/true));
  EXPECT_EQ(statusOf(result.archive / "recovery.json").st_mode & 07777, 0600u);

  // The blocked change is gone; its copy is a clone of the cloud version and the local write.
  reopen();
  EXPECT_EQ(testing::RawDatabase(folder() / JournalDatabase::kFileName)
                .text("SELECT count(*) FROM mutations WHERE id='" + blocked.text() + "'"),
            "0");
  EXPECT_EQ(pendingCommands(), "clone:0 write:10 metadata:0");
  replayUntilIdle();
  Bytes changed = cloud_;
  std::copy_n("CLOUD", 5, changed.begin());
  EXPECT_TRUE(serviceBytes("/Docs/a.txt") == textOf(changed));
  EXPECT_TRUE(serviceBytes(copyPath) == textOf(localBytes_));
}

TEST_F(JournalConflictRecoveryTest, RefusalsMakeNoFolderAndLeaveTheJournalAsItWas) {
  const Uuid blocked = blockedWriteInTheMiddle();
  fs::create_directory(recoveries_ / "Real");

  struct Case {
    const char* name;
    std::function<void()> arrange;
    Uuid change;
    std::string ending;
    bool requests;  // whether the service may be asked anything
  };
  const std::vector<Case> cases = {
      {"the drive is mounted", [] {}, blocked, "409 This drive's local journal is already in use.",
       false},
      {"the service cannot clone",
       [&] {
         service().inject(testing::FaultPlan::procedure("capabilities"),
                          testing::Fault::reply(200, R"({"mutationReplay":1})"));
       },
       blocked, "501 Update the storage server before uploading recovered file copies.", true},
      {"the root is a symbolic link",
       [&] { fs::create_directory_symlink(recoveries_ / "Real", root()); }, blocked,
       "403 Choose a regular recovery folder.", true},
      {"the change is not the blocked head", [] {}, Uuid::random(),
       "409 Refresh saved changes. This file is no longer waiting for conflict recovery.", true},
  };
  for (const Case& c : cases) {
    c.arrange();
    const std::string before = tables();
    service().clearLog();
    std::optional<testing::ChildProcess> holder;
    if (!c.requests) {
      // Another process holds the journal, as a journal host does.
      testing::PipeSignal locked;
      const fs::path lock = folder() / JournalDatabase::kLockName;
      holder.emplace([&] {
        const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 1;
        locked.notify();
        ::pause();
        return 0;
      });
      ASSERT_TRUE(locked.wait()) << c.name;
    }
    EXPECT_EQ(endingOfRecovery(c.change), c.ending) << c.name;
    if (holder) holder->kill(SIGKILL);
    EXPECT_EQ(tables(), before) << c.name;
    if (!c.requests) {
      EXPECT_TRUE(service().log().all().empty()) << c.name;
    }
    // Nothing was made under the root, whatever it is.
    EXPECT_TRUE(fs::is_empty(recoveries_ / "Real")) << c.name;
    if (!fs::is_symlink(root())) {
      EXPECT_FALSE(fs::exists(root())) << c.name;
    }
    fs::remove(root());
  }
}

TEST_F(JournalConflictRecoveryTest, AFailureAfterArchivingKeepsTheChainAndAnArchivedOnlyFolder) {
  const Uuid blocked = blockedWriteInTheMiddle();
  // Someone took the recovered name meanwhile.
  reopen();
  namespace_->localCreate("/a (local copy " + counted(2) + ").txt", false);
  closeJournal();
  const std::string before = tables();

  EXPECT_EQ(endingOfRecovery(blocked), "409 The recovered filename already exists. Try again.");
  EXPECT_EQ(tables(), before);
  expectArchivedCopy(firstFolder());
  EXPECT_EQ(contentOf(firstFolder() / "recovery.json"), expectedManifest(/*queued=*/false));

  // A second run draws new names, makes a folder of its own and succeeds.
  const RecoveredConflict second = recover(blocked);
  EXPECT_EQ(second.archive, root() / counted(3));
  EXPECT_EQ(second.file().path, "/a (local copy " + counted(4) + ").txt");
  EXPECT_EQ(contentOf(firstFolder() / "recovery.json"), expectedManifest(/*queued=*/false));
}

TEST_F(JournalConflictRecoveryTest, FoldersNeverListedAreLoadedOnceEachAndArchivedWhole) {
  service().model().addFolder(drive_, "/Docs");
  service().model().addFile(drive_, "/Docs/a.txt", bytesOf("alpha"));
  service().model().addFolder(drive_, "/Docs/Sub");
  service().model().addFile(drive_, "/Docs/Sub/c.txt", bytesOf("gamma"));
  ASSERT_TRUE(browse("/"));
  namespace_->localMetadata(namespace_->localEntry("/Docs").inode, 0750, std::nullopt);
  const Uuid blocked = refuseHead(testing::FaultPlan::procedure("metadata"));
  service().clearLog();

  const RecoveredConflict result = recover(blocked);
  std::vector<std::string> snapshots;
  for (const auto& call : service().log().calls("directory_snapshot")) {
    snapshots.push_back(call.json().at("inode").get<std::string>());
  }
  const std::vector<std::string> folders = {remote("/Docs").inode, remote("/Docs/Sub").inode};
  EXPECT_EQ(snapshots, folders);
  // Only the top-most copy is reported; the archive holds every child.
  const std::string copyPath = "/Docs (local copy " + counted(2) + ")";
  ASSERT_EQ(result.files.size(), 1u);
  EXPECT_EQ(result.file().path, copyPath);
  EXPECT_EQ(contentOf(result.archive / "Files/Docs/a.txt"), "alpha");
  EXPECT_EQ(contentOf(result.archive / "Files/Docs/Sub/c.txt"), "gamma");
  EXPECT_EQ(statusOf(result.archive / "Files/Docs/Sub").st_mode & 07777, 0700u);

  reopen();
  replayUntilIdle();
  EXPECT_EQ(serviceBytes(copyPath + "/Sub/c.txt"), "gamma");
  EXPECT_EQ(serviceBytes(copyPath + "/a.txt"), "alpha");
  EXPECT_EQ(*remote(copyPath).mode, 0750);
}

TEST_F(JournalConflictRecoveryTest, APlanPathTheCloudDoesNotHoldIsSkipped) {
  service().model().addFolder(drive_, "/Docs");
  service().model().addFile(drive_, "/Docs/a.txt", bytesOf("cloud"));
  ASSERT_TRUE(browse("/"));
  ASSERT_TRUE(browse("/Docs"));
  const std::string inode = namespace_->localEntry("/Docs/a.txt").inode;
  namespace_->localWrite(inode, 0, bytesOf("LOCAL"));
  namespace_->localRename(inode, "/Docs/b.txt");
  changeRemotely("/Docs/a.txt");
  const Uuid blocked = refuseHead(testing::FaultPlan::kContentWrite);
  service().clearLog();

  const RecoveredConflict result = recover(blocked);
  EXPECT_EQ(result.file().path, "/b (local copy " + counted(2) + ").txt");
  std::vector<std::string> stats;
  for (const auto& call : service().log().calls("stat")) {
    stats.push_back(call.json().at("path").get<std::string>());
  }
  // "/Docs/b.txt" was never uploaded: the service answers 404 and the run goes on.
  const std::vector<std::string> expected = {"/Docs/a.txt", "/Docs/b.txt"};
  EXPECT_EQ(stats, expected);
  reopen();
  replayUntilIdle();
  EXPECT_EQ(serviceBytes(result.file().path), "LOCAL");
  EXPECT_EQ(serviceBytes("/Docs/a.txt"), "CLOUD");
}

// A folder whose merged listing does not take would be fetched forever: the second time the
// plan names it, loading stops.
TEST(JournalConflictRecoveryLoadingTest, AFolderNamedAgainAfterItsLoadFails) {
  const auto folder = [](const std::string& inode) {
    FileEntry entry;
    entry.drive = "d";
    entry.path = "/" + inode;
    entry.inode = inode;
    entry.kind = "directory";
    return JournalConflictPlan::Member{.entry = entry, .changed = true};
  };
  const JournalConflictPlan twoUnloaded{.members = {folder("A"), folder("B")}};
  JournalConflictPlan onlyA = twoUnloaded;  // A listed
  onlyA.members[0].listed = true;
  JournalConflictPlan onlyB = twoUnloaded;  // B listed
  onlyB.members[1].listed = true;
  JournalConflictPlan done = onlyA;
  done.members[1].listed = true;

  struct Case {
    const char* name;
    std::vector<JournalConflictPlan> answers;  // the plans after each load
    std::string ending;
    std::vector<std::string> loads;
  };
  const std::vector<Case> cases = {
      {"each folder once", {onlyA, done}, "ok", {"A", "B"}},
      {"a listing that never takes",
       {twoUnloaded, twoUnloaded},
       std::string("422 ") + JournalConflictRecovery::kFolderNotLoaded,
       {"A"}},
      {"the first folder back after the second",
       {onlyA, onlyB},
       std::string("422 ") + JournalConflictRecovery::kFolderNotLoaded,
       {"A", "B"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> loads;
    std::optional<JournalConflictPlan> result;
    const std::string ending = testing::endingOf([&] {
      result = JournalConflictRecovery::loadFolders(twoUnloaded,
                                                    [&](const FileEntry& entry) {
                                                      loads.push_back(entry.inode);
                                                      return c.answers.at(loads.size() - 1);
                                                    },
                                                    {});
    });
    EXPECT_EQ(ending, c.ending) << c.name;
    EXPECT_EQ(loads, c.loads) << c.name;
    if (c.ending == "ok") {
      EXPECT_EQ(result, done) << c.name;
    }
  }
}

}  // namespace
}  // namespace kessa
