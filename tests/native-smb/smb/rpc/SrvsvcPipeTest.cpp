/*
 * Drives one SrvsvcPipe directly, without a server. A write hands it a client PDU and a callback
 * that lists the shares; reads then fetch the reply, in parts if the limit is small. The pipe
 * remembers whether it was bound, so tests of requests bind first unless the missing bind is their
 * subject. The listing callback counts its calls, which shows whether a refused request got as far
 * as asking for shares.
 */
#include <gtest/gtest.h>

#include "native-smb/smb/rpc/RpcPdu.h"
#include "native-smb/smb/rpc/SrvsvcPipe.h"
#include "native-smb/smb/wire/LittleEndian.h"

namespace smb {
namespace {

using kessa::Bytes;

// Puts the 16-byte common header before the body: version 5.0, a single fragment (0x03),
// little-endian data, the total length, no authentication and the call id.
Bytes clientPdu(std::uint8_t kind, std::uint32_t callId, const Bytes& body) {
  Bytes pdu = {5, 0, kind, 0x03, 0x10, 0, 0, 0};
  appendLittle<std::uint16_t>(pdu, static_cast<std::uint16_t>(16 + body.size()));
  appendLittle<std::uint16_t>(pdu, 0);
  appendLittle<std::uint32_t>(pdu, callId);
  appendBytes(pdu, body);
  return pdu;
}

// Offers 4280 for sending and the given size for receiving, with association group 0. The call id
// is 1, which the expected acknowledgement has to repeat.
Bytes bind(std::uint16_t maxRecv) {
  Bytes body;
  appendLittle<std::uint16_t>(body, 4280);
  appendLittle<std::uint16_t>(body, maxRecv);
  appendLittle<std::uint32_t>(body, 0);
  return clientPdu(RpcPdu::kBind, 1, body);
}

// A request of `opnum` whose stub holds a null ServerName and then `level`.
Bytes request(std::uint16_t opnum, std::uint32_t level) {
  // The stub begins after 8 bytes, with the null ServerName in its first four bytes and the level
  // in the next four.
  Bytes body;
  appendLittle<std::uint32_t>(body, 0);  // alloc_hint
  appendLittle<std::uint16_t>(body, 0);  // context id
  appendLittle<std::uint16_t>(body, opnum);
  appendLittle<std::uint32_t>(body, 0);
  appendLittle<std::uint32_t>(body, level);
  return clientPdu(RpcPdu::kRequest, 2, body);
}

// Returns the status at offset 24 of a fault. The checks are EXPECT because gtest's ASSERT macros
// work only in functions that return void.
std::uint32_t faultStatus(const Bytes& pdu) {
  EXPECT_EQ(pdu.size(), 32u);
  EXPECT_EQ(pdu[2], RpcPdu::kFault);
  EXPECT_EQ(pdu[3], 0x23);
  return loadLittle<std::uint32_t>(pdu, 24);
}

class SrvsvcPipeTest : public ::testing::Test {
 protected:
  SrvsvcPipe pipe_{"srvsvc"};
  int listings_ = 0;
  // The callback captures this, so it counts into the fixture that owns it.
  SrvsvcPipe::ShareLister shares_ = [this] {
    ++listings_;
    return std::vector<ShareEnum::Entry>{{"kessa", "", ShareEnum::kDiskTree},
                                         {"IPC$", "Remote IPC", ShareEnum::kSpecialIpc}};
  };
};

TEST_F(SrvsvcPipeTest, ARequestBeforeABindIsAProtocolError) {
  pipe_.write(request(15, 1), shares_);
  const auto reply = pipe_.read(4280);
  ASSERT_TRUE(reply);
  EXPECT_EQ(faultStatus(*reply), RpcPdu::kProtocolError);
  // The request was turned down before the shares were asked for.
  EXPECT_EQ(listings_, 0);
}

TEST_F(SrvsvcPipeTest, ListsSharesAfterABind) {
  pipe_.write(bind(4280), shares_);
  const auto ack = pipe_.read(4280);
  ASSERT_TRUE(ack);
  EXPECT_EQ((*ack)[2], RpcPdu::kBindAck);
  // The acknowledgement was read whole, so the queue is empty.
  EXPECT_FALSE(pipe_.read(4280));

  pipe_.write(request(15, 1), shares_);
  const auto response = pipe_.read(4280);
  ASSERT_TRUE(response);
  EXPECT_EQ((*response)[2], RpcPdu::kResponse);
  // Skips the 24-byte response header; the listing fits in one fragment.
  const kessa::ByteView stub = kessa::ByteView(*response).subspan(24);
  EXPECT_EQ(Bytes(stub.begin(), stub.end()), ShareEnum::stub(1, shares_()));
}

TEST_F(SrvsvcPipeTest, AnswersWhatItDoesNotServeWithFaults) {
  pipe_.write(bind(4280), shares_);
  struct Case {
    Bytes input;
    std::uint32_t status;
  };
  Bytes shortStub = request(15, 1);
  // Cuts off the level and leaves just the null ServerName, so opnum 15 is right but its stub
  // cannot be read.
  shortStub.resize(shortStub.size() - 4);
  const Case cases[] = {
      {request(16, 1), RpcPdu::kOperationRangeError},
      {shortStub, RpcPdu::kProtocolError},
      {clientPdu(14, 3, Bytes(8)), RpcPdu::kProtocolError},  // alter_context
      {clientPdu(16, 3, Bytes(8)), RpcPdu::kProtocolError},  // auth3
  };
  // The bind's acknowledgement was never read. The first write here replaces it, so the first read
  // already gives a fault.
  for (const Case& test : cases) {
    pipe_.write(test.input, shares_);
    const auto reply = pipe_.read(4280);
    ASSERT_TRUE(reply);
    EXPECT_EQ(faultStatus(*reply), test.status);
  }
  EXPECT_EQ(listings_, 0);
}

TEST_F(SrvsvcPipeTest, AnUnusableBindGetsNoReply) {
  // A receive size of 0 makes the bind unusable. It must also leave the pipe unbound, which the
  // request below shows by getting a protocol error.
  pipe_.write(bind(0), shares_);
  EXPECT_FALSE(pipe_.read(4280));
  pipe_.write(request(15, 1), shares_);
  const auto reply = pipe_.read(4280);
  ASSERT_TRUE(reply);
  EXPECT_EQ(faultStatus(*reply), RpcPdu::kProtocolError);
}

TEST_F(SrvsvcPipeTest, ReadsAPduInPartsAndWritesReplaceTheQueue) {
  pipe_.write(bind(4280), shares_);
  const Bytes whole = RpcPdu::bindAck(1, 4280, 4280);
  const auto first = pipe_.read(10);
  ASSERT_TRUE(first);
  // The second read goes on at byte 10, so an unread remainder stays queued between reads.
  EXPECT_EQ(*first, Bytes(whole.begin(), whole.begin() + 10));
  const auto rest = pipe_.read(4280);
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, Bytes(whole.begin() + 10, whole.end()));

  // A reply left unread is dropped by the next write.
  pipe_.write(request(15, 1), shares_);
  pipe_.write(request(16, 1), shares_);
  const auto reply = pipe_.read(4280);
  ASSERT_TRUE(reply);
  // The status belongs to opnum 16, so the listing queued for opnum 15 is gone.
  EXPECT_EQ(faultStatus(*reply), RpcPdu::kOperationRangeError);
  EXPECT_FALSE(pipe_.read(4280));
}

}  // namespace
}  // namespace smb
