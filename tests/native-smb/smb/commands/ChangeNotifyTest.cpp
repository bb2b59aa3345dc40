// Change notification: which changes a watcher covers and how they are named, and, over real
// sockets, pending CHANGE_NOTIFY requests completed by changes of another connection, by a full
// queue and by invalidations of the share; then smbclient's own notify.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "native-smb/smb/Watchers.h"
#include "native-smb/smb/commands/ChangeNotify.h"
#include "tests/native-smb/folder/LocalFolderFilesystem.h"
#include "tests/native-smb/smb/FileRequests.h"
#include "tests/native-smb/smb/NotifyRecords.h"
#include "tests/support/Eventually.h"
#include "tests/support/TemporaryDirectory.h"

namespace smb {
namespace {

using namespace testing;

// Checks covers() without a server, and for covered paths also the name that encodeChanges()
// reports, which is relative to the watched folder.
TEST(WatcherTest, CoversItsFolderAndForASubtreeWatchEverythingBelow) {
  struct Case {
    const char* dir;
    bool tree;
    const char* path;
    bool covered;
    const char* name;  // as reported, when covered
  };
  // "/a" against "/ab/c" is the row that a plain prefix comparison would get wrong: the folder's
  // name must end where a slash follows.
  const Case cases[] = {
      {"/", false, "/a", true, "a"},        {"/", false, "/a/b", false, ""},
      {"/", true, "/a/b/c", true, "a/b/c"}, {"/a", false, "/a/b", true, "b"},
      {"/a", false, "/a/b/c", false, ""},   {"/a", true, "/a/b/c", true, "b/c"},
      {"/a", true, "/ab/c", false, ""},     {"/a", true, "/b", false, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.dir) + (test.tree ? " tree " : " ") + test.path);
    Watcher watcher(test.dir, test.tree);
    EXPECT_EQ(watcher.covers(test.path), test.covered);
    // A path that is not covered has no name to report, so the empty name in those rows is never
    // compared.
    if (!test.covered) continue;
    const std::optional<kessa::Bytes> records =
        encodeChanges(watcher, Change{test.path, kActionAdded}, 0);
    ASSERT_TRUE(records);
    EXPECT_EQ(recordsOf(*records), (std::vector<Record>{{kActionAdded, test.name}}));
  }
}

// encodeChanges() returns nullopt when the details cannot be delivered, either because too many
// changes were queued or because the records exceed the client's buffer.
TEST(WatcherTest, DetailsThatDoNotFitBecomeARescan) {
  Watchers watchers;
  auto watcher = std::make_shared<Watcher>("/", false);
  watchers.addDirectory(watcher, 0);
  watchers.post("/x", kActionModified);
  watchers.post("/y", kActionRemoved);
  Change first = *watcher->next({});
  // The first change was already taken by next(); encodeChanges() adds what is still queued in the
  // watcher, so two posts end up in one reply. The limit of 0 does not stop the 32 bytes from
  // being encoded.
  const std::optional<kessa::Bytes> two = encodeChanges(*watcher, first, 0);
  ASSERT_TRUE(two);
  EXPECT_EQ(recordsOf(*two), (std::vector<Record>{{kActionModified, "x"}, {kActionRemoved, "y"}}));
  EXPECT_EQ(two->size(), 32u);  // 12 + 2 bytes of name, rounded up to 16, twice

  // Seventeen changes before the task takes them: the seventeenth does not fit.
  for (int i = 0; i < 17; ++i) watchers.post("/f" + std::to_string(i), kActionModified);
  // next() still yields a change after the queue overflowed; the loss shows only in the encoding.
  first = *watcher->next({});
  EXPECT_FALSE(encodeChanges(*watcher, first, 0));
  EXPECT_FALSE(watcher->rescan);  // taken by the rescan

  // A 24-byte record against an OutputBufferLength of 16.
  watchers.post("/abcdef", kActionAdded);
  first = *watcher->next({});
  // 12 bytes of fixed fields and six letters of two bytes make 24, more than 16, so no record is
  // returned at all.
  EXPECT_FALSE(encodeChanges(*watcher, first, 16));
}

// Two connections to one server: watcher_ holds the CHANGE_NOTIFY requests and other_ makes the
// changes, so a report has to cross from one connection to the other.
class ChangeNotifyTest : public ::testing::Test {
 protected:
  // The order matters: the folders must exist and the share must be registered before the clients
  // connect to its tree and open "watched" with kOpen.
  void SetUp() override {
    std::filesystem::create_directories(folder_ / "watched" / "inner");
    server_.server().share("kessa",
                           std::make_shared<kessa::testing::LocalFolderFilesystem>(folder_.path()));
    tree_ = watcher_.treeConnect("kessa").second;
    otherTree_ = other_.treeConnect("kessa").second;
    folderId_ = watcher_.create(tree_, "watched", kOpen, kDirectoryFile).id;
  }

  // The server runs in this process, so tests can reach its own registry to count watchers or add
  // one directly.
  Watchers& watchers() { return server_.server().shareByName("kessa")->watchers; }

  // Sends a CHANGE_NOTIFY on `id` and returns its interim (or only) reply.
  kessa::Bytes notify(const FileId& id, std::uint16_t flags = 0, std::uint32_t limit = 4096) {
    // The fixed 32-byte request: its size at 0, flags at 2, OutputBufferLength at 4, the 16-byte
    // file id at 8 and CompletionFilter at 24.
    kessa::Bytes body(32, 0);
    storeLittle<std::uint16_t>(body, 0, 32);
    storeLittle(body, 2, flags);
    storeLittle(body, 4, limit);
    std::copy(id.begin(), id.end(), body.begin() + 8);
    storeLittle<std::uint32_t>(body, 24, 0x17);  // CompletionFilter: not read
    return watcher_.send(Command::kChangeNotify, body, tree_);
  }

  // The final reply of a pending CHANGE_NOTIFY.
  kessa::Bytes completion() {
    // The final reply arrives without a new request, so it is read straight from the connection,
    // for at most 5 seconds.
    std::optional<kessa::Bytes> reply = watcher_.raw().receive(5);
    // ASSERT macros work only in functions that return void, so a missing reply ends the test by
    // an exception.
    if (!reply) throw std::runtime_error("no CHANGE_NOTIFY completion");
    return *reply;
  }

  // Members are destroyed in reverse order: the clients go first, then the server, then the folder
  // it serves. The clients also need server_ to be built before them for its port.
  kessa::testing::TemporaryDirectory folder_;
  RunningServer server_;
  FileClient watcher_{server_.port()};
  FileClient other_{server_.port()};
  std::uint32_t tree_ = 0;
  std::uint32_t otherTree_ = 0;
  FileId folderId_{};
};

TEST_F(ChangeNotifyTest, AFileCreatedByAnotherConnectionIsReportedAsAdded) {
  ASSERT_EQ(statusOfReply(notify(folderId_)), statusOf(NtStatus::kPending));
  // Waits until the watcher is registered, so that the create below cannot come too early to be
  // seen.
  ASSERT_TRUE(kessa::testing::eventually([&] { return watchers().countForTesting() == 1; }, 10));
  const Created created = other_.create(otherTree_, "watched\\new.txt", kCreate);
  ASSERT_EQ(created.status, 0u);
  const kessa::Bytes reply = completion();
  EXPECT_EQ(statusOfReply(reply), 0u);
  // The final reply of an asynchronous request grants no credits; in SMB2 they come with the
  // interim reply.
  EXPECT_EQ(creditsOfReply(reply), 0);
  EXPECT_EQ(recordsOfReply(reply), (std::vector<Record>{{kActionAdded, "new.txt"}}));
  // A request is answered once and its watcher then leaves the registry; to hear more, the client
  // must send another, as happens next.
  EXPECT_TRUE(kessa::testing::eventually([&] { return watchers().countForTesting() == 0; }, 10));

  // A subtree watch reports a change below a subfolder with "/" between the names.
  ASSERT_EQ(statusOfReply(notify(folderId_, 0x0001)), statusOf(NtStatus::kPending));
  ASSERT_TRUE(kessa::testing::eventually([&] { return watchers().countForTesting() == 1; }, 10));
  ASSERT_EQ(other_.create(otherTree_, "watched\\inner\\deep", kCreate).status, 0u);
  EXPECT_EQ(recordsOfReply(completion()), (std::vector<Record>{{kActionAdded, "inner/deep"}}));
}

TEST_F(ChangeNotifyTest, CreateWriteAndDeleteOnClosePostTheirChanges) {
  // A watcher placed straight into the registry, without any client, sees every change posted for
  // the whole share.
  auto spy = std::make_shared<Watcher>("/", true);
  watchers().addDirectory(spy, 0);
  const FileId file = other_.create(otherTree_, "watched\\gone", kCreate, kDeleteOnClose).id;
  ASSERT_EQ(other_.write(file, kessa::bytesOf("x")), 0u);
  ASSERT_EQ(other_.create(otherTree_, "watched\\gone", kOpen).status, 0u);  // opens: no change
  ASSERT_EQ(other_.close(file), 0u);
  std::vector<Record> posted;
  // drain() gives the changes as posted, with paths from the share's root, not the relative names
  // a client would get.
  for (const Change& change : spy->drain()) posted.push_back({change.action, change.path});
  EXPECT_EQ(posted, (std::vector<Record>{{kActionAdded, "/watched/gone"},
                                         {kActionModified, "/watched/gone"},
                                         {kActionRemoved, "/watched/gone"}}));
  watchers().remove(*spy);
}

TEST_F(ChangeNotifyTest, SetInfoPostsRenamesSizesAndTimes) {
  // Created before the spy is added, so its own kActionAdded is not among the expected changes.
  const FileId file = other_.create(otherTree_, "watched\\old", kCreate).id;
  auto spy = std::make_shared<Watcher>("/", true);
  watchers().addDirectory(spy, 0);
  // Information class 10 carries the rename, 20 the new size and 4 the times.
  ASSERT_EQ(other_.setInfo(file, 10, renameBuffer("watched\\new", false)), 0u);
  kessa::Bytes size(8, 0);
  storeLittle<std::uint64_t>(size, 0, 5);
  ASSERT_EQ(other_.setInfo(file, 20, size), 0u);
  kessa::Bytes basic(40, 0);
  // LastWriteTime is at offset 16 and counts steps of 100 nanoseconds since 1601. The other times
  // stay zero, which asks for no change to them.
  storeLittle<std::uint64_t>(basic, 16, 132000000000000000);  // a LastWriteTime in 2019
  ASSERT_EQ(other_.setInfo(file, 4, basic), 0u);
  ASSERT_EQ(other_.setInfo(file, 4, kessa::Bytes(40, 0)), 0u);  // asks for nothing: no change
  std::vector<Record> posted;
  for (const Change& change : spy->drain()) posted.push_back({change.action, change.path});
  // A rename is posted as two changes, the old name removed and then the new one added. The later
  // changes carry the new name although the handle was opened under the old one.
  EXPECT_EQ(posted, (std::vector<Record>{{kActionRemoved, "/watched/old"},
                                         {kActionAdded, "/watched/new"},
                                         {kActionModified, "/watched/new"},
                                         {kActionModified, "/watched/new"}}));
  watchers().remove(*spy);
}

TEST_F(ChangeNotifyTest, InvalidatingTheShareCompletesEveryPendingRequestWithEnumDir) {
  const FileId root = watcher_.create(tree_, "", kOpen, kDirectoryFile).id;
  // Opened but not yet watching when the share is invalidated, for the second half of the test.
  const FileId idle = watcher_.create(tree_, "watched\\inner", kOpen, kDirectoryFile).id;
  ASSERT_EQ(statusOfReply(notify(folderId_)), statusOf(NtStatus::kPending));
  ASSERT_EQ(statusOfReply(notify(root, 0x0001)), statusOf(NtStatus::kPending));
  ASSERT_TRUE(kessa::testing::eventually([&] { return watchers().countForTesting() == 2; }, 10));

  // The share was registered as "kessa": its name is matched without regard to case.
  server_.server().invalidateShare("KESSA");
  for (int i = 0; i < 2; ++i) {
    const kessa::Bytes reply = completion();
    EXPECT_EQ(statusOfReply(reply), statusOf(NtStatus::kNotifyEnumDir));
    // After the 64-byte header, offset 4 of the body is OutputBufferLength: zero, as there are no
    // records and the client must list the folder again.
    EXPECT_EQ(loadLittle<std::uint32_t>(reply, 64 + 4), 0u);
  }
  EXPECT_THROW(server_.server().invalidateShare("elsewhere"), std::invalid_argument);

  // The handle that was not watching is told at once on its next request...
  const kessa::Bytes first = notify(idle);
  // The answer may come directly or after an interim reply; the test accepts both and looks at the
  // final one.
  const kessa::Bytes told =
      statusOfReply(first) == statusOf(NtStatus::kPending) ? completion() : first;
  EXPECT_EQ(statusOfReply(told), statusOf(NtStatus::kNotifyEnumDir));
  // ...and waits normally on the one after.
  ASSERT_EQ(statusOfReply(notify(idle)), statusOf(NtStatus::kPending));
  // Silence for 0.3 seconds shows that the invalidation was told to this handle only once.
  EXPECT_FALSE(watcher_.raw().receive(0.3));
  ASSERT_EQ(other_.create(otherTree_, "watched\\inner\\late", kCreate).status, 0u);
  EXPECT_EQ(recordsOfReply(completion()), (std::vector<Record>{{kActionAdded, "late"}}));
}

TEST_F(ChangeNotifyTest, RefusesFilesAndUnknownHandlesAndEndsWithItsHandle) {
  const FileId file = watcher_.create(tree_, "watched\\file", kCreate).id;
  EXPECT_EQ(statusOfReply(notify(file)), statusOf(NtStatus::kInvalidParameter));
  EXPECT_EQ(statusOfReply(notify(FileId{9})), statusOf(NtStatus::kFileClosed));

  ASSERT_EQ(statusOfReply(notify(folderId_)), statusOf(NtStatus::kPending));
  ASSERT_TRUE(kessa::testing::eventually([&] { return watchers().countForTesting() == 1; }, 10));
  EXPECT_EQ(watcher_.close(folderId_), 0u);  // the close's own reply comes first and alone
  // Closing the handle must also remove its pending watcher, or the registry would keep one that
  // nobody can hear.
  EXPECT_TRUE(kessa::testing::eventually([&] { return watchers().countForTesting() == 0; }, 10));
  EXPECT_FALSE(watcher_.raw().receive(0.2));
}

// smbclient's notify command, fed through a pipe: it prints each record as "ACTION NAME".
class NotifyingSmbclient {
 public:
  // Both output streams of the child go into one pipe, which printed() reads. If the program
  // cannot be started, the child leaves with _exit(127) and never returns into the test.
  NotifyingSmbclient(std::uint16_t port, const std::string& folder) {
    int pipe[2];
    if (::pipe(pipe) != 0) throw std::runtime_error("pipe");
    child_ = ::fork();
    if (child_ == 0) {
      ::dup2(pipe[1], 1);
      ::dup2(pipe[1], 2);
      ::close(pipe[0]);
      const std::string portText = std::to_string(port);
      const std::string credential = std::string(kUser) + "%" + kPassword;
      // It runs under "stdbuf -oL" because output to a pipe is otherwise buffered in blocks, and a
      // printed record could stay unseen inside smbclient.
      const std::string command = "notify " + folder;
      ::execlp("stdbuf", "stdbuf", "-oL", "smbclient", "//127.0.0.1/kessa", "-p", portText.c_str(),
               "-U", credential.c_str(), "-c", command.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(pipe[1]);
    // The parent has closed its own write end, so read() returns 0 once the child is gone and
    // printed() need not wait out its time.
    output_.reset(pipe[0]);
  }
  // The child is stopped by a signal, then waited for so that no zombie process remains.
  ~NotifyingSmbclient() {
    ::kill(child_, SIGTERM);
    ::waitpid(child_, nullptr, 0);
  }

  // True once a line of the output equals `line`; false after `seconds`.
  bool printed(const std::string& line, double seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // text_ collects all output over all calls, so a line split between two reads is found, and so
    // is one that arrived earlier.
    while (text_.find(line + "\n") == std::string::npos) {
      // Worked out anew in each round, so output that trickles in cannot stretch the wait beyond
      // the deadline.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd ready{output_.get(), POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[4096];
      const ssize_t got = ::read(output_.get(), buffer, sizeof buffer);
      if (got <= 0) return false;
      text_.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }
  const std::string& text() const { return text_; }

 private:
  pid_t child_ = -1;
  kessa::UniqueFd output_;
  std::string text_;
};

TEST_F(ChangeNotifyTest, SmbclientNotifyHearsOfAFileAnotherConnectionCreates) {
  if (std::system("command -v smbclient >/dev/null") != 0) {
    GTEST_SKIP() << "smbclient is not installed";
  }
  NotifyingSmbclient smbclient(server_.port(), "watched");
  // smbclient must start, log in and send its request first, hence the longer wait; a file created
  // before that would not be reported.
  ASSERT_TRUE(kessa::testing::eventually([&] { return watchers().countForTesting() == 1; }, 20))
      << "smbclient never watched";
  ASSERT_EQ(other_.create(otherTree_, "watched\\report.txt", kCreate).status, 0u);
  // 0001 is the action code for an added file, and the name is relative to "watched".
  EXPECT_TRUE(smbclient.printed("0001 report.txt")) << smbclient.text();
}

}  // namespace
}  // namespace smb
