// The connection layer seen from a raw client over real sockets: negotiation, credits, chains,
// CANCEL, and what ends a connection.
#include <gtest/gtest.h>

#include "native-smb/smb/wire/NtStatus.h"
#include "tests/native-smb/smb/RawClient.h"
#include "tests/native-smb/smb/RunningServer.h"

namespace smb {
namespace {

using testing::RawClient;
using testing::RequestFields;
using testing::RunningServer;

// Statuses are compared as the raw 32-bit values found in replies, so the enumerators are
// converted once here.
constexpr std::uint32_t status(NtStatus value) { return static_cast<std::uint32_t>(value); }

// Googletest builds a new fixture for each test, so each has its own server. The tests open their
// own clients, which lets a test lose a connection without disturbing another.
class ConnectionTest : public ::testing::Test {
 protected:
  RunningServer server_;
};

TEST_F(ConnectionTest, TheBestCommonDialectIsChosenWhateverTheClientsOrder) {
  // A dialect of 0 marks a refused offer and is not compared. The offer of 0x0202 with 0x02FF
  // shows that the wildcard does not count as a common dialect when it comes in an SMB2 NEGOTIATE.
  const struct {
    std::vector<std::uint16_t> offered;
    std::uint32_t status;
    std::uint16_t dialect;
  } cases[] = {
      {{0x0210, 0x0302}, status(NtStatus::kSuccess), 0x0302},
      {{0x0302, 0x0210}, status(NtStatus::kSuccess), 0x0302},
      {{0x0202, 0x0210, 0x0300}, status(NtStatus::kSuccess), 0x0300},
      {{0x0210}, status(NtStatus::kSuccess), 0x0210},
      {{0x0311}, status(NtStatus::kNotSupported), 0},
      {{0x0202, 0x02FF}, status(NtStatus::kNotSupported), 0},
  };
  for (const auto& one : cases) {
    RawClient client(server_.port());
    const kessa::Bytes reply = client.negotiate(one.offered);
    EXPECT_EQ(testing::statusOfReply(reply), one.status);
    if (one.status == status(NtStatus::kSuccess)) {
      // Reply offsets are written as 64, the size of the SMB2 header, plus the field's place in
      // the body.
      EXPECT_EQ(loadLittle<std::uint16_t>(reply, 64 + 4), one.dialect);
      EXPECT_EQ(loadLittle<std::uint16_t>(reply, 64 + 2), 1);    // signing enabled, not required
      EXPECT_EQ(loadLittle<std::uint32_t>(reply, 64 + 24), 4u);  // large MTU
      // The security buffer's offset counts from the start of the header: 64 bytes of header and
      // 64 of fixed body put it at 128. With its 30 bytes the reply ends at 158, so nothing may
      // follow the buffer.
      EXPECT_EQ(loadLittle<std::uint16_t>(reply, 64 + 56), 128);
      EXPECT_EQ(loadLittle<std::uint16_t>(reply, 64 + 58), 30);
      EXPECT_EQ(reply.size(), 128u + 30u);
    } else {
      // An error reply is the header and a 9-byte error body, 73 bytes in all.
      EXPECT_EQ(reply.size(), 64u + 9u);
      // The connection keeps its state and may negotiate again.
      EXPECT_EQ(testing::statusOfReply(client.negotiate({0x0210})), status(NtStatus::kSuccess));
    }
  }
}

TEST_F(ConnectionTest, AnSmb1NegotiateGetsTheWildcardDialect) {
  RawClient client(server_.port());
  kessa::Bytes smb1 = {0xFF, 'S', 'M', 'B', 0x72};
  // The rest of the SMB1 message stays zero, so it carries no dialect strings. The answer is
  // nevertheless an SMB2 NEGOTIATE reply with message id 0, whose wildcard dialect tells the
  // client to go on with an SMB2 NEGOTIATE.
  smb1.resize(40, 0);
  const kessa::Bytes reply = client.exchange(smb1);
  EXPECT_EQ(testing::statusOfReply(reply), 0u);
  EXPECT_EQ(loadLittle<std::uint16_t>(reply, 64 + 4), 0x02FF);
  EXPECT_EQ(loadLittle<std::uint32_t>(reply, 64 + 24), 0u);
  EXPECT_EQ(loadLittle<std::uint64_t>(reply, 24), 0u);
}

TEST_F(ConnectionTest, CreditRequestsAreGrantedBetweenOneAnd512) {
  RawClient client(server_.port());
  // The pairs sit on both ends of the range: a request for 0 still gets 1, as a client left
  // without credits could send nothing more, and 1000 is cut to 512.
  for (auto [asked, granted] : {std::pair<int, int>{0, 1}, {1, 1}, {37, 37}, {1000, 512}}) {
    RequestFields fields;
    fields.credits = static_cast<std::uint16_t>(asked);
    fields.messageId = client.nextMessageId();
    const kessa::Bytes reply =
        client.exchange(testing::request(Command::kEcho, fields, testing::simpleBody()));
    EXPECT_EQ(testing::creditsOfReply(reply), granted) << asked;
  }
}

// One credit covers 65536 bytes, and a charge of 0 counts as 1. So 131072 bytes need a charge of
// 2, 65536 pass with 0, and 65537 fail with 1.
TEST_F(ConnectionTest, TheCreditChargeMustCoverThePayload) {
  RawClient client(server_.port());
  // A dialect with multi-credit requests is negotiated first, because the charge has a meaning
  // from 0x0210 on.
  client.negotiate({0x0302});
  // Without a session a READ that passes the charge check is refused for want of a session.
  const struct {
    std::uint32_t length;
    std::uint16_t charge;
    std::uint32_t status;
  } cases[] = {
      {131072, 1, status(NtStatus::kInvalidParameter)},
      {131072, 2, status(NtStatus::kUserSessionDeleted)},
      {131072, 0, status(NtStatus::kInvalidParameter)},
      {65536, 0, status(NtStatus::kUserSessionDeleted)},
      {65537, 1, status(NtStatus::kInvalidParameter)},
  };
  for (const auto& one : cases) {
    RequestFields fields;
    fields.creditCharge = one.charge;
    fields.messageId = client.nextMessageId();
    const kessa::Bytes reply =
        client.exchange(testing::request(Command::kRead, fields, testing::readBody(one.length)));
    EXPECT_EQ(testing::statusOfReply(reply), one.status) << one.length << "/" << one.charge;
  }
}

// ECHO needs no session and would succeed alone. Here both ECHOs are related to a refused LOGOFF,
// so they must take over its status and its session id while keeping their own message ids.
TEST_F(ConnectionTest, AFailingRelatedChainOfThreeGetsThreePaddedRepliesInOneFrame) {
  RawClient client(server_.port());
  client.negotiate({0x0302});
  RequestFields first;
  first.messageId = 10;
  first.sessionId = 77;  // no such session: LOGOFF is refused
  RequestFields related;
  // The related requests are given no session id here, so the 77 expected in their replies has to
  // come from the first request.
  related.flags = kFlagRelatedOperations;
  related.messageId = 11;
  RequestFields third = related;
  third.messageId = 12;
  const kessa::Bytes frame = client.exchange(
      testing::chain({testing::request(Command::kLogoff, first, testing::simpleBody()),
                      testing::request(Command::kEcho, related, testing::simpleBody()),
                      testing::request(Command::kEcho, third, testing::simpleBody())}));
  const std::vector<kessa::Bytes> replies = testing::splitReplies(frame);
  // The loop's checks hold for an empty list too, so the count is asserted first.
  ASSERT_EQ(replies.size(), 3u);
  for (std::size_t i = 0; i < replies.size(); ++i) {
    EXPECT_EQ(testing::statusOfReply(replies[i]), status(NtStatus::kUserSessionDeleted)) << i;
    EXPECT_EQ(loadLittle<std::uint64_t>(replies[i], 24), 10 + i);
    // The related requests were answered for the first request's session.
    EXPECT_EQ(loadLittle<std::uint64_t>(replies[i], kSessionIdOffset), 77u);
    EXPECT_EQ(replies[i].size(), i < 2 ? 80u : 73u);  // 73 padded to 80, but the last
  }
}

// The same refused LOGOFF leads the chain, but the ECHO lacks kFlagRelatedOperations. It must
// therefore run by itself instead of inheriting the failure.
TEST_F(ConnectionTest, AnUnrelatedRequestAfterAFailureRuns) {
  RawClient client(server_.port());
  RequestFields first;
  first.sessionId = 77;
  RequestFields unrelated;
  unrelated.messageId = 1;
  const std::vector<kessa::Bytes> replies = testing::splitReplies(client.exchange(
      testing::chain({testing::request(Command::kLogoff, first, testing::simpleBody()),
                      testing::request(Command::kEcho, unrelated, testing::simpleBody())})));
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(testing::statusOfReply(replies[1]), 0u);
}

TEST_F(ConnectionTest, CancelOfAnUnknownRequestSendsNothing) {
  RawClient client(server_.port());
  RequestFields fields;
  fields.messageId = 42;
  // CANCEL has no reply of its own, so it is sent without waiting for one. The ECHO after it
  // serves as a probe: a wrongly sent answer to the CANCEL would arrive first and carry 42 instead
  // of 43.
  client.sendFrame(testing::request(Command::kCancel, fields, testing::simpleBody()));
  fields.messageId = 43;
  const kessa::Bytes reply =
      client.exchange(testing::request(Command::kEcho, fields, testing::simpleBody()));
  EXPECT_EQ(loadLittle<std::uint64_t>(reply, 24), 43u);  // the ECHO's, nothing before it
}

TEST_F(ConnectionTest, UnknownCommandsAndOplockBreaksAreNotImplemented) {
  RawClient client(server_.port());
  // Code 18 is OPLOCK_BREAK. No session is signed in, so kNotImplemented also shows that the
  // command is judged before the session. One client sends all three codes, so an unknown command
  // must leave the connection open.
  for (std::uint16_t code : {18, 19, 0x7777}) {
    RequestFields fields;
    fields.messageId = client.nextMessageId();
    const kessa::Bytes reply =
        client.exchange(testing::request(static_cast<Command>(code), fields, kessa::Bytes(24, 0)));
    EXPECT_EQ(testing::statusOfReply(reply), status(NtStatus::kNotImplemented)) << code;
  }
}

TEST_F(ConnectionTest, CommandsOnSharesAndFilesNeedASession) {
  RawClient client(server_.port());
  for (Command command : {Command::kLogoff, Command::kTreeConnect, Command::kTreeDisconnect,
                          Command::kCreate, Command::kRead, Command::kQueryInfo}) {
    RequestFields fields;
    fields.messageId = client.nextMessageId();
    const kessa::Bytes reply =
        client.exchange(testing::request(command, fields, kessa::Bytes(64, 0)));
    EXPECT_EQ(testing::statusOfReply(reply), status(NtStatus::kUserSessionDeleted))
        << static_cast<int>(command);
  }
}

TEST_F(ConnectionTest, MalformedFramesEndTheConnectionWithoutAReply) {
  RequestFields fields;
  kessa::Bytes echo = testing::request(Command::kEcho, fields, testing::simpleBody());
  kessa::Bytes badProtocol = echo;
  // An SMB2 message begins with 0xFE, 'S', 'M', 'B'.
  badProtocol[0] = 0xFD;
  kessa::Bytes badSize = echo;
  // Byte 4 starts the header's StructureSize, which must be 64.
  badSize[4] = 65;
  kessa::Bytes badNext = echo;
  // The next message of a chain cannot start at 63, inside this 64-byte header. Likewise an ECHO
  // of 64 + 4 bytes ends at 68, so 69 below lies past it.
  storeLittle<std::uint32_t>(badNext, kNextCommandOffset, 63);
  kessa::Bytes nextPastEnd = echo;
  storeLittle<std::uint32_t>(nextPastEnd, kNextCommandOffset, 69);
  // The fixed parts of NEGOTIATE and SESSION_SETUP take 36 and 24 bytes; these bodies are one byte
  // short of that.
  kessa::Bytes shortNegotiate = testing::request(Command::kNegotiate, fields, kessa::Bytes(35, 0));
  kessa::Bytes shortSessionSetup =
      testing::request(Command::kSessionSetup, fields, kessa::Bytes(23, 0));
  kessa::Bytes bufferOutside = testing::request(Command::kSessionSetup, fields,
                                                testing::sessionSetupBody(kessa::Bytes{1, 2, 3}));
  // Body offset 14 holds the length of the security buffer. It now claims 200 bytes where 3
  // follow.
  storeLittle<std::uint16_t>(bufferOutside, 64 + 14, 200);

  // Puts the 4-byte transport prefix before a message: a zero byte, then the length in big-endian
  // order. Only the low 16 bits are written, so a message must stay below 65536 bytes; 68 gives 0,
  // 0, 0, 68.
  auto framed = [](const kessa::Bytes& message) {
    kessa::Bytes frame = {0, 0, static_cast<std::uint8_t>(message.size() >> 8),
                          static_cast<std::uint8_t>(message.size())};
    frame.insert(frame.end(), message.begin(), message.end());
    return frame;
  };
  // The first three rows are bare prefixes. 0x800001 is 8 MiB and one byte, and no message follows
  // it, so the server has to give up on the length alone.
  const struct {
    const char* what;
    kessa::Bytes bytes;
  } cases[] = {
      {"keep-alive 0x85", {0x85, 0, 0, 0}},
      {"empty frame", {0, 0, 0, 0}},
      {"over 8 MiB", {0, 0x80, 0, 1}},
      {"short header", framed(kessa::Bytes(echo.begin(), echo.begin() + 63))},
      {"not SMB2", framed(badProtocol)},
      {"header size", framed(badSize)},
      {"next command inside the header", framed(badNext)},
      {"next command past the end", framed(nextPastEnd)},
      {"short NEGOTIATE", framed(shortNegotiate)},
      {"short SESSION_SETUP", framed(shortSessionSetup)},
      {"security buffer outside", framed(bufferOutside)},
  };
  for (const auto& one : cases) {
    // Each case ends its connection, so each needs a new one.
    RawClient client(server_.port());
    client.sendRaw(one.bytes);
    EXPECT_TRUE(client.closedWithin()) << one.what;
  }
}

TEST_F(ConnectionTest, AFrameOfExactly8MiBIsReadAndOneByteMoreIsNot) {
  RequestFields fields;
  for (const auto& [extra, answered] : {std::pair<std::size_t, bool>{0, true}, {1, false}}) {
    RawClient client(server_.port());
    kessa::Bytes echo =
        testing::request(Command::kEcho, fields, kessa::Bytes(8388608 - 64 + extra, 0));
    // The body starts with ECHO's StructureSize of 4. The zeros after it are surplus that the
    // server has to accept.
    echo[64] = 4;
    const std::size_t length = echo.size();
    // The length needs its third byte here: 8388608 is 0x800000, sent as 0x80, 0, 0.
    kessa::Bytes frame = {0, static_cast<std::uint8_t>(length >> 16),
                          static_cast<std::uint8_t>(length >> 8),
                          static_cast<std::uint8_t>(length)};
    frame.insert(frame.end(), echo.begin(), echo.end());
    if (answered) {
      client.sendRaw(frame);
      const std::optional<kessa::Bytes> reply = client.receive();
      ASSERT_TRUE(reply);
      EXPECT_EQ(testing::statusOfReply(*reply), 0u);
    } else {
      // The prefix alone is sent, so the connection must end before any of the oversized message
      // arrives.
      client.sendRaw(kessa::ByteView(frame).first(4));
      EXPECT_TRUE(client.closedWithin());
    }
  }
}

}  // namespace
}  // namespace smb
