// Handles belong to the session and tree of their CREATE: over a real socket, a second session
// of the same connection, or another tree, cannot reach them; LOGOFF and TREE_DISCONNECT end
// them, releasing their locks and ending their watches; a session holds a bounded number.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/native-smb/folder/LocalFolderFilesystem.h"
#include "tests/native-smb/smb/FileRequests.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace smb {
namespace {

using namespace testing;

// FileClient would pick the right tree for each handle by itself. These tests need wrong pairings
// of session, tree and handle, so after the set-up they mostly send through as(), which names each
// part explicitly.
class HandleOwnershipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kessa::testing::writeFile(folder_ / "data", std::string(100, 'd'));
    std::filesystem::create_directories(folder_ / "watched");
    server_.server().share("kessa",
                           std::make_shared<kessa::testing::LocalFolderFilesystem>(folder_.path()));
    // Taken before a test signs in again, since the raw client then reports the newer session.
    firstSession_ = client_.raw().sessionId();
    firstTree_ = client_.treeConnect("kessa").second;
    file_ = client_.create(firstTree_, "data", kOpen).id;
    folderId_ = client_.create(firstTree_, "watched", kOpen, kDirectoryFile).id;
    // This lock on [0, 10) is the probe of several tests: while file_ lives another handle cannot
    // take the range, and once file_ has ended it can.
    ASSERT_EQ(client_.lockStatus(file_, {{0, 10, kLockExclusive}}), 0u);
  }

  // Sends one request as `session` through `tree` on the client's connection.
  kessa::Bytes as(std::uint64_t session, std::uint32_t tree, Command command,
                  kessa::ByteView body) {
    RequestFields fields;
    // The message id still comes from the connection's one counter, whichever session the request
    // names.
    fields.messageId = client_.raw().nextMessageId();
    fields.sessionId = session;
    fields.treeId = tree;
    return client_.raw().exchange(request(command, fields, body));
  }

  // A CHANGE_NOTIFY body with room for 4096 bytes of output. Flags and completion filter stay
  // zero.
  static kessa::Bytes notifyBody(const FileId& id) {
    kessa::Bytes body(32, 0);
    storeLittle<std::uint16_t>(body, 0, 32);
    storeLittle<std::uint32_t>(body, 4, 4096);
    std::copy(id.begin(), id.end(), body.begin() + 8);
    return body;
  }

  // Signs a second session in on the same connection, connects it to the share and returns
  // (session, tree).
  std::pair<std::uint64_t, std::uint32_t> secondSession() {
    // From here on the raw client's own session is the second one, so requests for the first must
    // name firstSession_.
    client_.raw().signIn(kUser, kPassword);
    const std::uint64_t session = client_.raw().sessionId();
    EXPECT_NE(session, firstSession_);
    // The request that creates a tree has none to name yet, hence 0.
    const kessa::Bytes reply = as(session, 0, Command::kTreeConnect, treeConnectBody("kessa"));
    EXPECT_EQ(statusOfReply(reply), 0u);
    return {session, loadLittle<std::uint32_t>(reply, kTreeIdOffset)};
  }

  // A new handle of the second session on "data" takes an exclusive lock on [0, 10) at once.
  std::uint32_t lockThroughAnotherHandle(std::uint64_t session, std::uint32_t tree) {
    // The handle and, if granted, its lock stay open after the return, so a second call in the
    // same test would meet the first call's lock.
    const kessa::Bytes created = as(session, tree, Command::kCreate, createBody("data", kOpen, 0));
    EXPECT_EQ(statusOfReply(created), 0u);
    FileId other{};
    std::copy(created.begin() + 64 + 64, created.begin() + 64 + 80, other.begin());
    // Failing immediately turns a conflict into kLockNotGranted. Without it the request could wait
    // and answer with an interim status.
    return statusOfReply(as(session, tree, Command::kLock,
                            lockBody(other, {{0, 10, kLockExclusive | kLockFailImmediately}})));
  }

  // Refers to the share's own watches, so a test can see a watch end on the server and need not
  // rely on a reply.
  Watchers& watchers() { return server_.server().shareByName("kessa")->watchers; }

  // Members are destroyed in reverse order: the client disconnects first, then the server ends,
  // and the folder it serves goes last. The client also needs the server's port when it is built.
  kessa::testing::TemporaryDirectory folder_;
  RunningServer server_;
  FileClient client_{server_.port()};
  std::uint64_t firstSession_ = 0;
  std::uint32_t firstTree_ = 0;
  FileId file_{};
  FileId folderId_{};
};

TEST_F(HandleOwnershipTest, NoOtherSessionOrTreeReachesAHandle) {
  const auto [session, tree] = secondSession();
  // The first session connects the same share once more, which gives it a second tree that did not
  // open the handles.
  const kessa::Bytes secondTree =
      as(firstSession_, 0, Command::kTreeConnect, treeConnectBody("kessa"));
  const std::uint32_t otherTreeOfFirst = loadLittle<std::uint32_t>(secondTree, kTreeIdOffset);
  // The requests are well formed, and the new lock covers [20, 30), clear of the held [0, 10). A
  // refusal can thus be put down to who is asking. The two CLOSEs come last in each round, after
  // the requests that need the handles.
  const struct {
    const char* what;
    Command command;
    kessa::Bytes body;
  } requests[] = {
      {"read", Command::kRead, readFileBody(file_, 10, 0)},
      {"write", Command::kWrite, writeFileBody(file_, 0, kessa::bytesOf("x"))},
      {"lock", Command::kLock, lockBody(file_, {{20, 10, kLockShared | kLockFailImmediately}})},
      {"unlock", Command::kLock, lockBody(file_, {{0, 10, kLockUnlock}})},
      {"query", Command::kQueryInfo, queryInfoBody(file_, 1, 5)},
      {"set", Command::kSetInfo, setInfoBody(file_, 1, 20, kessa::Bytes(8, 0))},
      {"watch", Command::kChangeNotify, notifyBody(folderId_)},
      {"close", Command::kClose, idBody(file_)},
      {"close the folder", Command::kClose, idBody(folderId_)},
  };
  const struct {
    const char* who;
    std::uint64_t session;
    std::uint32_t tree;
  } strangers[] = {
      {"the second session through its own tree", session, tree},
      {"the second session through the first's tree", session, firstTree_},
      {"the first session through another of its trees", firstSession_, otherTreeOfFirst},
  };
  for (const auto& stranger : strangers) {
    for (const auto& sent : requests) {
      EXPECT_EQ(statusOfReply(as(stranger.session, stranger.tree, sent.command, sent.body)),
                statusOf(NtStatus::kFileClosed))
          << stranger.who << ": " << sent.what;
    }
  }
  // Nothing above touched the handle: its owner still reads it, and its lock still holds.
  const kessa::Bytes read =
      as(firstSession_, firstTree_, Command::kRead, readFileBody(file_, 10, 0));
  // A handle closed by mistake would answer later strangers with kFileClosed as well, so the loop
  // alone cannot show that the handles survived. The owner's READ can.
  EXPECT_EQ(statusOfReply(read), 0u);
  // Had a stranger's unlock or CLOSE worked, this lock would be granted.
  EXPECT_EQ(lockThroughAnotherHandle(session, tree), statusOf(NtStatus::kLockNotGranted));
}

TEST_F(HandleOwnershipTest, LogoffEndsTheSessionsHandlesLocksAndWatches) {
  // The second session is set up before the first logs off, so one connection carries both and the
  // survivor can look at what is left.
  const auto [session, tree] = secondSession();
  ASSERT_EQ(
      statusOfReply(as(firstSession_, firstTree_, Command::kChangeNotify, notifyBody(folderId_))),
      statusOf(NtStatus::kPending));
  // The watch must be seen in place first; otherwise the count of 0 awaited after the LOGOFF could
  // hold without anything having ended.
  ASSERT_TRUE(kessa::testing::eventually([&] { return watchers().countForTesting() == 1; }, 10));

  // LOGOFF concerns the whole session, so no tree is named. Its body is StructureSize 4 and two
  // reserved bytes.
  ASSERT_EQ(statusOfReply(as(firstSession_, 0, Command::kLogoff, kessa::Bytes{4, 0, 0, 0})), 0u);
  EXPECT_TRUE(kessa::testing::eventually([&] { return watchers().countForTesting() == 0; }, 10));
  // The same call gets kLockNotGranted while file_ is alive, so success means that its lock went
  // with the session.
  EXPECT_EQ(lockThroughAnotherHandle(session, tree), 0u);
  // The ended handle must not pass to the other session, even when that session names the tree it
  // was opened through.
  EXPECT_EQ(statusOfReply(as(session, firstTree_, Command::kRead, readFileBody(file_, 10, 0))),
            statusOf(NtStatus::kFileClosed));
  // The second session goes on serving.
  EXPECT_EQ(statusOfReply(as(session, tree, Command::kCreate, createBody("data", kOpen, 0))), 0u);
}

TEST_F(HandleOwnershipTest, TreeDisconnectEndsTheTreesHandlesAndLocks) {
  // The same session opens the same file through a second tree. This handle must outlive the first
  // tree, which shows that the disconnect ends one tree's handles and not the session's.
  const kessa::Bytes reply = as(firstSession_, 0, Command::kTreeConnect, treeConnectBody("kessa"));
  const std::uint32_t kept = loadLittle<std::uint32_t>(reply, kTreeIdOffset);
  const kessa::Bytes created =
      as(firstSession_, kept, Command::kCreate, createBody("data", kOpen, 0));
  FileId survivor{};
  std::copy(created.begin() + 64 + 64, created.begin() + 64 + 80, survivor.begin());

  ASSERT_EQ(statusOfReply(
                as(firstSession_, firstTree_, Command::kTreeDisconnect, kessa::Bytes{4, 0, 0, 0})),
            0u);
  // The lock of the ended handle is gone: the survivor takes the same range at once.
  EXPECT_EQ(statusOfReply(as(firstSession_, kept, Command::kLock,
                             lockBody(survivor, {{0, 10, kLockExclusive | kLockFailImmediately}}))),
            0u);
  // Connecting the share again must not bring the old handle back. A READ gets kFileClosed through
  // the ended tree and through the new one alike.
  const std::uint32_t again = loadLittle<std::uint32_t>(
      as(firstSession_, 0, Command::kTreeConnect, treeConnectBody("kessa")), kTreeIdOffset);
  for (const std::uint32_t tree : {firstTree_, again}) {
    EXPECT_EQ(statusOfReply(as(firstSession_, tree, Command::kRead, readFileBody(file_, 10, 0))),
              statusOf(NtStatus::kFileClosed))
        << "tree " << tree;
  }
  // The survivor holds the lock on this range itself, so its own READ is not blocked.
  EXPECT_EQ(statusOfReply(as(firstSession_, kept, Command::kRead, readFileBody(survivor, 10, 0))),
            0u);
}

// Past ServerLimits::maxOpenPerSession handles a CREATE is refused before anything is made; a
// CLOSE, or the end of a tree's handles, makes room; another session counts its own.
TEST(HandleBoundTest, ASessionHoldsAtMostItsBoundOfHandles) {
  kessa::testing::TemporaryDirectory folder;
  ServerLimits limits;
  // The limits are handed over when the server is built, so the bound is set before that. Three
  // keeps the number of files small.
  limits.maxOpenPerSession = 3;
  RunningServer server(limits);
  server.server().share("kessa",
                        std::make_shared<kessa::testing::LocalFolderFilesystem>(folder.path()));
  FileClient client(server.port());
  const std::uint32_t tree = client.treeConnect("kessa").second;
  std::vector<FileId> held;
  for (const char* name : {"a", "b", "c"}) {
    const Created created = client.create(tree, name, kCreate);
    ASSERT_EQ(created.status, 0u) << name;
    held.push_back(created.id);
  }
  // Three handles are held, so the fourth is refused. Opening the existing "a" again is refused
  // too: the bound counts handles, not files.
  EXPECT_EQ(client.create(tree, "d", kCreate).status, statusOf(NtStatus::kInsufficientResources));
  EXPECT_EQ(client.create(tree, "a", kOpen).status, statusOf(NtStatus::kInsufficientResources));
  // The refusal has to come before the file system is touched, or an empty "d" would be left
  // behind.
  EXPECT_FALSE(std::filesystem::exists(folder / "d"));

  // Another client means another session with a count of its own, so it can create while the first
  // is full.
  FileClient other(server.port());
  const std::uint32_t otherTree = other.treeConnect("kessa").second;
  EXPECT_EQ(other.create(otherTree, "e", kCreate).status, 0u);

  // One CLOSE frees exactly one place: "d" takes it, which brings the count back to three, and "f"
  // is refused.
  EXPECT_EQ(client.close(held[0]), 0u);
  EXPECT_EQ(client.create(tree, "d", kCreate).status, 0u);
  EXPECT_EQ(client.create(tree, "f", kCreate).status, statusOf(NtStatus::kInsufficientResources));
  ASSERT_EQ(statusOfReply(client.send(Command::kTreeDisconnect, kessa::Bytes{4, 0, 0, 0}, tree)),
            0u);
  const std::uint32_t again = client.treeConnect("kessa").second;
  // All three places must be free again after the disconnect. Creating "f" also shows that its
  // earlier refusal left no file, since kCreate fails on an existing name.
  for (const char* name : {"f", "g", "h"}) {
    EXPECT_EQ(client.create(again, name, kCreate).status, 0u) << name;
  }
}

}  // namespace
}  // namespace smb
