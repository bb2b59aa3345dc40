// Byte-range locks over real sockets: the conflict matrix between handles and connections,
// blocking requests that wait and are granted, cancelled or closed, and the checks of READ and
// WRITE.
#include <gtest/gtest.h>

#include "tests/native-smb/folder/LocalFolderFilesystem.h"
#include "tests/native-smb/smb/FileRequests.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace smb {
namespace {

using namespace testing;

// Sets handles against each other on one shared file and checks which byte-range locks, reads and
// writes the server lets through. Two rival handles live on one connection, and some tests add
// further connections. A blocking request first gets an interim reply with an async id, and its
// final reply with the same id comes later, out of step with the other replies. Tests that expect
// such a reply therefore send raw frames and read the socket themselves. Requests marked to fail
// immediately serve as probes, because a conflict is then answered at once and leaves nothing
// waiting.
std::uint64_t asyncIdOf(const kessa::Bytes& reply) {
  return loadLittle<std::uint64_t>(reply, kAsyncIdOffset);
}

class LockTest : public ::testing::Test {
 protected:
  // Both handles open the same file, each over a tree connect of its own. That makes them rivals,
  // since a lock belongs to a handle and not to the connection.
  void SetUp() override {
    kessa::testing::writeFile(folder_ / "data", std::string(100, 'd'));
    server_.server().share("kessa",
                           std::make_shared<kessa::testing::LocalFolderFilesystem>(folder_.path()));
    first_ = open(client_);
    second_ = open(client_);
  }

  // The status is checked with EXPECT because ASSERT cannot be used in a function that returns a
  // value. The test goes on after a failed create, with whatever id the reply gave.
  static FileId open(FileClient& client) {
    const std::uint32_t tree = client.treeConnect("kessa").second;
    const Created created = client.create(tree, "data", kOpen);
    EXPECT_EQ(created.status, 0u);
    return created.id;
  }

  // A blocking exclusive request of `second_` on [0, 10) behind an exclusive lock of `first_`.
  kessa::Bytes pendingBehindFirst() {
    // Neither lock carries the fail-immediately flag, so the second one waits instead of being
    // refused. On return first_ still holds the range and the request is still open, and the
    // caller has to bring it to an end.
    EXPECT_EQ(client_.lockStatus(first_, {{0, 10, kLockExclusive}}), 0u);
    kessa::Bytes interim = client_.lock(second_, {{0, 10, kLockExclusive}});
    EXPECT_EQ(statusOfReply(interim), statusOf(NtStatus::kPending));
    return interim;
  }

  // Sends the unlock of `first_`'s [0, 10) and returns the waiting request's final reply; the
  // unlock's own reply and that one come in either order, both successes.
  std::optional<kessa::Bytes> unlockFirstForTheWaiter() {
    RequestFields fields;
    fields.messageId = client_.raw().nextMessageId();
    fields.sessionId = client_.raw().sessionId();
    fields.treeId = client_.treeOf(first_);
    // Sent raw because the next reply on the socket may belong to the waiting request and not to
    // this unlock.
    client_.raw().sendFrame(
        request(Command::kLock, fields, lockBody(first_, {{0, 10, kLockUnlock}})));
    std::optional<kessa::Bytes> finalReply;
    for (int i = 0; i < 2; ++i) {
      std::optional<kessa::Bytes> reply = client_.raw().receive(5);
      if (!reply) return std::nullopt;
      EXPECT_EQ(statusOfReply(*reply), 0u);
      // Only the reply of the waiting request has the async flag, which tells the two apart in
      // whichever order they come. If a reply is missing, or neither has the flag, the result is
      // empty.
      if ((loadLittle<std::uint32_t>(*reply, kFlagsOffset) & kFlagAsyncCommand) != 0) {
        finalReply = reply;
      }
    }
    return finalReply;
  }

  kessa::testing::TemporaryDirectory folder_;
  RunningServer server_;
  FileClient client_{server_.port()};
  FileId first_{};
  FileId second_{};
};

TEST_F(LockTest, TheConflictMatrixBetweenTwoHandles) {
  const std::uint32_t notGranted = statusOf(NtStatus::kLockNotGranted);
  struct Case {
    const char* what;
    LockElement held;
    LockElement asked;
    std::uint32_t status;
  };
  // Ranges are an offset and a length. {0, 10} covers bytes 0 to 9, so {9, 2} meets it in byte 9,
  // while {10, 10} starts just after it and is granted. A range of length zero covers no byte and
  // conflicts with nothing, whether it is the one held or the one asked for.
  const Case cases[] = {
      {"shared beside shared",
       {0, 100, kLockShared},
       {0, 100, kLockShared | kLockFailImmediately},
       0},
      {"shared inside exclusive",
       {0, 10, kLockExclusive},
       {9, 2, kLockShared | kLockFailImmediately},
       notGranted},
      {"right after exclusive",
       {0, 10, kLockExclusive},
       {10, 10, kLockShared | kLockFailImmediately},
       0},
      {"exclusive over shared",
       {0, 10, kLockShared},
       {5, 10, kLockExclusive | kLockFailImmediately},
       notGranted},
      {"zero length inside exclusive",
       {0, 10, kLockExclusive},
       {5, 0, kLockExclusive | kLockFailImmediately},
       0},
      {"zero length held",
       {5, 0, kLockExclusive},
       {0, 10, kLockExclusive | kLockFailImmediately},
       0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    ASSERT_EQ(client_.lockStatus(first_, {test.held}), 0u);
    EXPECT_EQ(client_.lockStatus(second_, {test.asked}), test.status);
    // Both handles give back exactly what they took, so each row starts with no locks on the file.
    EXPECT_EQ(client_.lockStatus(first_, {{test.held.offset, test.held.length, kLockUnlock}}), 0u);
    if (test.status == 0) {
      EXPECT_EQ(client_.lockStatus(second_, {{test.asked.offset, test.asked.length, kLockUnlock}}),
                0u);
    }
  }
}

TEST_F(LockTest, AHandlesOwnLocksNeverBlockItAndUnlocksMustMatchExactly) {
  EXPECT_EQ(client_.lockStatus(first_, {{0, 10, kLockExclusive | kLockFailImmediately}}), 0u);
  // This covers bytes 5 to 14 and overlaps the first lock, yet it is granted because the same
  // handle holds both.
  EXPECT_EQ(client_.lockStatus(first_, {{5, 10, kLockExclusive | kLockFailImmediately}}), 0u);
  // The range {0, 20} contains both locks but equals neither, so nothing is released, and the next
  // request can still unlock the two by their exact ranges.
  EXPECT_EQ(client_.lockStatus(first_, {{0, 20, kLockUnlock}}),
            statusOf(NtStatus::kRangeNotLocked));
  EXPECT_EQ(client_.lockStatus(first_, {{0, 10, kLockUnlock}, {5, 10, kLockUnlock}}), 0u);
  EXPECT_EQ(client_.lockStatus(first_, {{0, 10, kLockUnlock}}),
            statusOf(NtStatus::kRangeNotLocked));
}

TEST_F(LockTest, ARefusedRequestLeavesNoneOfItsLocks) {
  ASSERT_EQ(client_.lockStatus(first_, {{50, 10, kLockExclusive}}), 0u);
  EXPECT_EQ(client_.lockStatus(second_, {{0, 10, kLockExclusive | kLockFailImmediately},
                                         {50, 1, kLockExclusive | kLockFailImmediately}}),
            statusOf(NtStatus::kLockNotGranted));
  // [0, 10) was taken and given back, so the first handle may have it.
  EXPECT_EQ(client_.lockStatus(first_, {{0, 10, kLockExclusive | kLockFailImmediately}}), 0u);
  // An unlock that fails gives back what the same request locked before it.
  EXPECT_EQ(client_.lockStatus(second_, {{20, 10, kLockExclusive}, {30, 5, kLockUnlock}}),
            statusOf(NtStatus::kRangeNotLocked));
  EXPECT_EQ(client_.lockStatus(first_, {{20, 10, kLockExclusive | kLockFailImmediately}}), 0u);
}

// Ranges once wrapped past 2^64, so a wrapped lock missed the bytes it covered.
TEST_F(LockTest, RangesEndAtTheEndOfTheSixtyFourBitSpace) {
  // The last offset there is, 2^64 - 1. Adding a length of 2 gives 2^64 + 1, which would wrap
  // round to 1. {2, kLast} reaches the same end from the other side, so both are refused, and so
  // is an unlock of such a range.
  constexpr std::uint64_t kLast = ~std::uint64_t{0};
  const std::uint32_t invalid = statusOf(NtStatus::kInvalidLockRange);
  const std::uint32_t notGranted = statusOf(NtStatus::kLockNotGranted);
  EXPECT_EQ(client_.lockStatus(first_, {{kLast, 2, kLockExclusive | kLockFailImmediately}}),
            invalid);
  EXPECT_EQ(client_.lockStatus(first_, {{2, kLast, kLockShared | kLockFailImmediately}}), invalid);
  EXPECT_EQ(client_.lockStatus(first_, {{kLast, 2, kLockUnlock}}), invalid);
  // A refused element leaves none of the request's locks behind.
  EXPECT_EQ(client_.lockStatus(first_, {{0, 1, kLockExclusive | kLockFailImmediately},
                                        {kLast, 2, kLockExclusive | kLockFailImmediately}}),
            invalid);
  // Byte 0 is also the one a wrapped range would cover, so this grant shows that neither the good
  // element nor the refused one left a lock there.
  EXPECT_EQ(client_.lockStatus(second_, {{0, 1, kLockExclusive | kLockFailImmediately}}), 0u);

  // [2^64 - 16, 2^64) ends exactly at the end: it is taken and conflicts with its last byte.
  ASSERT_EQ(client_.lockStatus(first_, {{kLast - 15, 16, kLockExclusive | kLockFailImmediately}}),
            0u);
  // The held range starts at 2^64 - 16, which is kLast - 15. The two granted rows come right up to
  // it without touching it: one is the single byte below, and the other starts at 0 and ends
  // exactly where the held range begins.
  const struct {
    std::uint64_t offset;
    std::uint64_t length;
    std::uint32_t status;
  } asked[] = {
      {kLast, 1, notGranted}, {kLast - 15, 1, notGranted},
      {0, kLast, notGranted},  // [0, 2^64 - 1) reaches the held range's first bytes
      {kLast - 16, 1, 0},     {0, kLast - 15, 0},
  };
  for (const auto& ask : asked) {
    EXPECT_EQ(client_.lockStatus(second_,
                                 {{ask.offset, ask.length, kLockExclusive | kLockFailImmediately}}),
              ask.status)
        << ask.offset << " + " << ask.length;
    if (ask.status == 0) {
      EXPECT_EQ(client_.lockStatus(second_, {{ask.offset, ask.length, kLockUnlock}}), 0u);
    }
  }
}

TEST_F(LockTest, HandlesOfTwoConnectionsWithTheSameIdExcludeEachOther) {
  FileClient other(server_.port());
  const FileId theirs = open(other);
  FileClient third(server_.port());
  const FileId alsoFirst = open(third);
  // The test rests on this equality. If locks were told apart by the file id alone, the third
  // client's handle would count as the owner of the other client's lock.
  ASSERT_EQ(theirs, alsoFirst);  // the first file of every connection has the same id

  ASSERT_EQ(other.lockStatus(theirs, {{0, 10, kLockExclusive}}), 0u);
  EXPECT_EQ(third.lockStatus(alsoFirst, {{0, 10, kLockShared | kLockFailImmediately}}),
            statusOf(NtStatus::kLockNotGranted));
  EXPECT_EQ(third.write(alsoFirst, kessa::bytesOf("x"), 5), statusOf(NtStatus::kFileLockConflict));
  // Closing one connection's handle leaves the other connection's locks alone.
  ASSERT_EQ(third.close(alsoFirst), 0u);
  // first_ has the same id as the handle that was just closed, and it still meets the lock. The
  // close released only what its own connection held.
  EXPECT_EQ(client_.lockStatus(first_, {{0, 10, kLockShared | kLockFailImmediately}}),
            statusOf(NtStatus::kLockNotGranted));
}

TEST_F(LockTest, ABlockingRequestIsGrantedSoonAfterTheUnlockWithItsAsyncId) {
  const kessa::Bytes interim = pendingBehindFirst();
  // No reply may come while first_ holds the range, since the interim reply has already been read.
  EXPECT_FALSE(client_.raw().receive(0.2)) << "granted while the conflicting lock is held";
  // The grant comes with the unlock's own exchange (or the wait for it fails).
  const std::optional<kessa::Bytes> finalReply = unlockFirstForTheWaiter();
  ASSERT_TRUE(finalReply);
  EXPECT_EQ(asyncIdOf(*finalReply), asyncIdOf(interim));
  // The message id is at offset 24 of the header. The final reply repeats that of the lock
  // request, so a client can match it by either id.
  EXPECT_EQ(loadLittle<std::uint64_t>(*finalReply, 24), loadLittle<std::uint64_t>(interim, 24));
  // The waiting request now holds the range.
  EXPECT_EQ(client_.lockStatus(first_, {{0, 10, kLockShared | kLockFailImmediately}}),
            statusOf(NtStatus::kLockNotGranted));
}

TEST_F(LockTest, CancelAnswersCancelledExactlyOnce) {
  const kessa::Bytes interim = pendingBehindFirst();
  RequestFields fields;
  // The cancel names its target by the async id from the interim reply and takes no new message
  // id. It gets no reply of its own: the one that arrives is the final answer of the cancelled
  // lock.
  fields.flags = kFlagAsyncCommand;
  fields.asyncId = asyncIdOf(interim);
  fields.sessionId = client_.raw().sessionId();
  client_.raw().sendFrame(request(Command::kCancel, fields, simpleBody()));
  const std::optional<kessa::Bytes> cancelled = client_.raw().receive(5);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(statusOfReply(*cancelled), statusOf(NtStatus::kCancelled));
  EXPECT_EQ(asyncIdOf(*cancelled), asyncIdOf(interim));
  // Nothing more comes, not even when the range is free again.
  EXPECT_EQ(client_.lockStatus(first_, {{0, 10, kLockUnlock}}), 0u);
  EXPECT_FALSE(client_.raw().receive(0.3));
  // first_ can take the range again, so the cancelled request was not granted when the range came
  // free.
  EXPECT_EQ(client_.lockStatus(first_, {{0, 10, kLockExclusive | kLockFailImmediately}}), 0u);
}

TEST_F(LockTest, ClosingTheWaitingHandleAnswersRangeNotLockedAndTakesNothing) {
  const kessa::Bytes interim = pendingBehindFirst();
  RequestFields fields;
  fields.messageId = client_.raw().nextMessageId();
  fields.sessionId = client_.raw().sessionId();
  fields.treeId = client_.treeOf(second_);
  // Closes the handle whose lock request is still waiting, so one frame leads to two replies.
  client_.raw().sendFrame(request(Command::kClose, fields, idBody(second_)));
  std::vector<std::uint32_t> statuses;
  for (int i = 0; i < 2; ++i) {
    std::optional<kessa::Bytes> reply = client_.raw().receive(5);
    ASSERT_TRUE(reply);
    statuses.push_back(statusOfReply(*reply));
    if (statuses.back() != 0) {
      EXPECT_EQ(asyncIdOf(*reply), asyncIdOf(interim));
    }
  }
  // The order is fixed here: the waiting request is answered first and the close after it.
  EXPECT_EQ(statuses, (std::vector<std::uint32_t>{statusOf(NtStatus::kRangeNotLocked), 0u}));
  EXPECT_EQ(client_.lockStatus(first_, {{0, 10, kLockUnlock}}), 0u);
  EXPECT_FALSE(client_.raw().receive(0.2));
  // first_ has unlocked and second_ is closed, so a count above zero would be a lock that no
  // handle could release any more.
  EXPECT_EQ(server_.server().shareByName("kessa")->locks.countForTesting(), 0u);
}

TEST_F(LockTest, ReadsStopAtExclusiveLocksAndWritesAtAnyLockOfAnotherHandle) {
  // A shared lock on bytes 0 to 9 lets the other handle read them but not write them. A write at 9
  // is refused, and a write at 10 is just outside.
  ASSERT_EQ(client_.lockStatus(first_, {{0, 10, kLockShared}}), 0u);
  EXPECT_EQ(client_.read(second_, 10).first, 0u);
  EXPECT_EQ(client_.write(second_, kessa::bytesOf("x"), 9), statusOf(NtStatus::kFileLockConflict));
  EXPECT_EQ(client_.write(second_, kessa::bytesOf("x"), 10), 0u);
  EXPECT_EQ(client_.write(first_, kessa::bytesOf("x"), 0), 0u);  // its own lock

  ASSERT_EQ(client_.lockStatus(first_, {{50, 10, kLockExclusive}}), 0u);
  // Ten bytes from 45 reach into the exclusive range that starts at 50, and one shared byte is
  // enough to refuse the whole read. Five bytes from 45 end at 49 and pass.
  EXPECT_EQ(client_.read(second_, 10, 45).first, statusOf(NtStatus::kFileLockConflict));
  EXPECT_EQ(client_.read(second_, 5, 45).first, 0u);
  EXPECT_EQ(client_.read(first_, 10, 50).first, 0u);
}

TEST_F(LockTest, LocksFollowTheirFileThroughARename) {
  ASSERT_EQ(client_.lockStatus(first_, {{0, 10, kLockExclusive}}), 0u);
  // The rename goes through first_, while second_ opened the file under its old name. The two must
  // still meet on the same locks afterwards.
  ASSERT_EQ(client_.setInfo(first_, 10, renameBuffer("renamed", false)), 0u);
  EXPECT_EQ(client_.lockStatus(second_, {{0, 10, kLockShared | kLockFailImmediately}}),
            statusOf(NtStatus::kLockNotGranted));
  EXPECT_EQ(client_.write(second_, kessa::bytesOf("x"), 0), statusOf(NtStatus::kFileLockConflict));
  EXPECT_EQ(client_.lockStatus(first_, {{0, 10, kLockUnlock}}), 0u);
}

// The waiting lock is granted at the path its handle has then, so its handle can release it
// and other handles of the renamed file meet it.
TEST_F(LockTest, AWaitingLockFollowsItsFileThroughARename) {
  // The order is the point: the request starts waiting under the old name, the file is renamed,
  // and only then does the unlock let the request through.
  pendingBehindFirst();
  ASSERT_EQ(client_.setInfo(first_, 10, renameBuffer("renamed", false)), 0u);
  ASSERT_TRUE(unlockFirstForTheWaiter());
  FileClient other(server_.port());
  const std::uint32_t tree = other.treeConnect("kessa").second;
  const Created third = other.create(tree, "renamed", kOpen);
  ASSERT_EQ(third.status, 0u);
  EXPECT_EQ(other.lockStatus(third.id, {{0, 10, kLockShared | kLockFailImmediately}}),
            statusOf(NtStatus::kLockNotGranted));
  // This unlock succeeds only if the lock is kept where its handle now looks for it. The grant to
  // the third handle after it shows that the lock is really gone.
  EXPECT_EQ(client_.lockStatus(second_, {{0, 10, kLockUnlock}}), 0u);
  EXPECT_EQ(other.lockStatus(third.id, {{0, 10, kLockExclusive | kLockFailImmediately}}), 0u);
}

TEST_F(LockTest, TheEndOfAConnectionReleasesItsLocks) {
  {
    FileClient other(server_.port());
    const FileId theirs = open(other);
    ASSERT_EQ(other.lockStatus(theirs, {{0, 10, kLockExclusive}}), 0u);
  }
  // The server learns of the dropped connection some time later, so the lock is tried again and
  // again. Each try fails immediately on a conflict; a blocking one would be left waiting and its
  // late reply would disturb the next try.
  EXPECT_TRUE(kessa::testing::eventually(
      [&] {
        return client_.lockStatus(first_, {{0, 10, kLockExclusive | kLockFailImmediately}}) == 0;
      },
      10))
      << "the departed connection's lock stayed";
}

}  // namespace
}  // namespace smb
