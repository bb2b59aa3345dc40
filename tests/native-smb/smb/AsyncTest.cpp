// Asynchronous replies on a connection over a socket pair: the test plays the request loop and
// reads what the connection writes on the other end.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "native-smb/smb/Connection.h"
#include "native-smb/smb/Server.h"
#include "native-smb/smb/commands/CompoundChain.h"
#include "native-smb/smb/signin/Signing.h"
#include "native-smb/smb/wire/NtStatus.h"
#include "tests/native-smb/smb/RawClient.h"

namespace smb {
namespace {

using testing::RequestFields;

// Exercises the life of an asynchronous request on one Connection. beginAsync registers an
// operation and hands the interim reply back to its caller; the final reply goes out on the
// socket, through finishAsync or a cancel, and whichever comes first ends the operation. Closing a
// file or losing the connection cancels without that reply. The tests therefore read interim
// replies from the returned value and final ones from the peer's end of the socket pair.
constexpr std::uint32_t status(NtStatus value) { return static_cast<std::uint32_t>(value); }

class AsyncTest : public ::testing::Test {
 protected:
  // A cap of three pending requests lets the test of the limit reach it with a few calls.
  AsyncTest() : server_("LUMA", dispatchChain, ServerLimits{.maxPendingPerConnection = 3}) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) throw std::runtime_error("socketpair");
    peer_.reset(pair[1]);
    connection_ = server_.connectionOn(kessa::UniqueFd(pair[0]));
    // No negotiation takes place here, so the dialect is set by hand; the signature check below
    // uses the same value.
    connection_->negotiated().dialect = 0x0302;
  }

  // A request header as the connection would have parsed it.
  static Header notifyRequest(std::uint64_t messageId, std::uint16_t credits = 7) {
    // Session 5 is also the one that cancelByMessageId names and the signing test registers, so
    // the three must change together.
    Header header;
    header.command = static_cast<std::uint16_t>(Command::kChangeNotify);
    header.messageId = messageId;
    header.credits = credits;
    header.sessionId = 5;
    return header;
  }

  // The next frame the connection wrote, or nothing within `seconds`.
  std::optional<kessa::Bytes> written(double seconds = 2) {
    // The limit is cut to whole milliseconds: 0.2 seconds gives 200.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    try {
      return readFrame(peer_.get(), deadline);
    } catch (const std::exception&) {
      // A timeout and a failed read both come back as nothing, so a check that no frame arrives
      // waits out its full time.
      return std::nullopt;
    }
  }

  void cancelByMessageId(std::uint64_t messageId) {
    RequestFields fields;
    fields.messageId = messageId;
    fields.sessionId = 5;
    // The cancel request gets no reply of its own, hence the empty result; the cancelled request
    // is answered on the socket.
    EXPECT_TRUE(dispatchChain(*connection_,
                              testing::request(Command::kCancel, fields, testing::simpleBody()))
                    .empty());
  }

  // Declared before the connection, so it is destroyed after it.
  Server server_;
  kessa::UniqueFd peer_;
  std::shared_ptr<Connection> connection_;
};

TEST_F(AsyncTest, TheInterimReplyGrantsTheCreditsAndTheFinalReplyNone) {
  const Header request = notifyRequest(9, 7);
  Connection::AsyncStart started = connection_->beginAsync(request, FileId{1});
  ASSERT_TRUE(started.operation);
  EXPECT_EQ(started.operation->asyncId, 1u);
  EXPECT_EQ(testing::statusOfReply(started.reply), status(NtStatus::kPending));
  // The interim reply grants all 7 credits asked for and the final one grants 0, so the client is
  // not credited twice for one request.
  EXPECT_EQ(testing::creditsOfReply(started.reply), 7);
  EXPECT_EQ(loadLittle<std::uint32_t>(started.reply, kFlagsOffset),
            kFlagServerToRedir | kFlagAsyncCommand);
  EXPECT_EQ(loadLittle<std::uint64_t>(started.reply, kAsyncIdOffset), 1u);

  // The first frame the peer sees is this final reply, as beginAsync wrote nothing to the socket
  // itself.
  connection_->finishAsync(
      *started.operation, Connection::asyncResponse(request, *started.operation, NtStatus::kSuccess,
                                                    kessa::Bytes{9, 0, 0, 0}));
  const std::optional<kessa::Bytes> final = written();
  ASSERT_TRUE(final);
  EXPECT_EQ(testing::statusOfReply(*final), 0u);
  EXPECT_EQ(testing::creditsOfReply(*final), 0);
  // The message ID of the request, 9, comes back beside the async ID, so the client can match the
  // reply by either.
  EXPECT_EQ(loadLittle<std::uint64_t>(*final, 24), 9u);
  EXPECT_EQ(loadLittle<std::uint64_t>(*final, kAsyncIdOffset), 1u);
  EXPECT_EQ(connection_->pendingCount(), 0u);
}

TEST_F(AsyncTest, TheFinalReplyIsSignedWithTheSessionThatWentAsynchronous) {
  const kessa::Bytes key(16, 0x33);
  // The key must be in place before the request goes asynchronous. The final reply is built
  // without naming a key and must still verify with this one.
  connection_->putSession(5, Session{"kessa", key, key});
  const Header request = notifyRequest(3);
  Connection::AsyncStart started = connection_->beginAsync(request, FileId{1});
  connection_->finishAsync(
      *started.operation, Connection::asyncResponse(request, *started.operation, NtStatus::kSuccess,
                                                    kessa::Bytes{9, 0, 0, 0}));
  const std::optional<kessa::Bytes> final = written();
  ASSERT_TRUE(final);
  EXPECT_TRUE(Signing::verify(0x0302, key, *final));
}

TEST_F(AsyncTest, CancelAnswersCancelledOnceAndTheLateCompletionIsDropped) {
  const Header request = notifyRequest(11);
  Connection::AsyncStart started = connection_->beginAsync(request, FileId{1});
  cancelByMessageId(11);
  // The operation's stop token tells whoever works on the request to give up; the reply does not
  // wait for them.
  EXPECT_TRUE(started.operation->cancel.stop_requested());
  const std::optional<kessa::Bytes> cancelled = written();
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(testing::statusOfReply(*cancelled), status(NtStatus::kCancelled));
  // The reply carries the command of the request that was cancelled, not that of the cancel.
  EXPECT_EQ(loadLittle<std::uint16_t>(*cancelled, 12),
            static_cast<std::uint16_t>(Command::kChangeNotify));
  EXPECT_EQ(loadLittle<std::uint64_t>(*cancelled, 24), 11u);
  EXPECT_EQ(loadLittle<std::uint64_t>(*cancelled, kAsyncIdOffset), started.operation->asyncId);
  EXPECT_EQ(testing::creditsOfReply(*cancelled), 0);

  // The cancel has already ended the operation, so this completion finds nothing pending and its
  // success reply must not reach the client.
  connection_->finishAsync(
      *started.operation, Connection::asyncResponse(request, *started.operation, NtStatus::kSuccess,
                                                    kessa::Bytes{9, 0, 0, 0}));
  cancelByMessageId(11);  // nothing is pending any more
  // Covers both the late completion and the second cancel: neither may produce another frame.
  EXPECT_FALSE(written(0.2));
}

TEST_F(AsyncTest, CancelFindsTheRequestByAsyncIdWhenItCarriesOne) {
  Connection::AsyncStart first = connection_->beginAsync(notifyRequest(20), FileId{1});
  Connection::AsyncStart second = connection_->beginAsync(notifyRequest(21), FileId{1});
  RequestFields fields;
  fields.flags = kFlagAsyncCommand;
  fields.asyncId = second.operation->asyncId;
  // No pending request has message ID 999, so the match can come from the async ID alone.
  fields.messageId = 999;
  dispatchChain(*connection_, testing::request(Command::kCancel, fields, testing::simpleBody()));
  const std::optional<kessa::Bytes> cancelled = written();
  ASSERT_TRUE(cancelled);
  // Message 21 belongs to the second request, and the first goes on undisturbed.
  EXPECT_EQ(loadLittle<std::uint64_t>(*cancelled, 24), 21u);
  EXPECT_FALSE(first.operation->cancel.stop_requested());
}

TEST_F(AsyncTest, ClosingAFileCancelsItsRequestsWithoutAReply) {
  Connection::AsyncStart mine = connection_->beginAsync(notifyRequest(1), FileId{1});
  Connection::AsyncStart other = connection_->beginAsync(notifyRequest(2), FileId{2});
  // Requests are matched by their file: the one on file 1 is stopped and dropped from the count,
  // the one on file 2 stays pending.
  connection_->cancelForFile(FileId{1});
  EXPECT_TRUE(mine.operation->cancel.stop_requested());
  EXPECT_FALSE(other.operation->cancel.stop_requested());
  EXPECT_EQ(connection_->pendingCount(), 1u);
  EXPECT_FALSE(written(0.2));
}

TEST_F(AsyncTest, PendingRequestsPerConnectionAreCapped) {
  for (std::uint64_t id = 1; id <= 3; ++id) {
    ASSERT_TRUE(connection_->beginAsync(notifyRequest(id), FileId{1}).operation);
  }
  // Past the cap there is no operation to finish; the returned reply is already the final error,
  // so a caller must test `operation` before using it.
  const Connection::AsyncStart refused = connection_->beginAsync(notifyRequest(4), FileId{1});
  EXPECT_FALSE(refused.operation);
  EXPECT_EQ(testing::statusOfReply(refused.reply), status(NtStatus::kInsufficientResources));
  // The cancel frees one of the three places, which the next request takes.
  cancelByMessageId(1);
  EXPECT_TRUE(connection_->beginAsync(notifyRequest(5), FileId{1}).operation);
}

TEST_F(AsyncTest, TheEndOfTheConnectionCancelsEverythingPending) {
  Connection::AsyncStart started = connection_->beginAsync(notifyRequest(1), FileId{1});
  // With the other end closed, serve() meets the end of the stream and returns, rather than
  // waiting for a request that would never come.
  peer_.reset();  // the client leaves
  connection_->serve();
  // Work still running for a departed client is told to stop, and nothing remains counted as
  // pending.
  EXPECT_TRUE(started.operation->cancel.stop_requested());
  EXPECT_EQ(connection_->pendingCount(), 0u);
}

}  // namespace
}  // namespace smb
