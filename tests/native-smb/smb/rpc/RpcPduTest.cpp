/*
 * Checks RpcPdu against PDUs spelled out as bytes. clientPdu builds what a client would send, and
 * RpcPdu::parse must turn it into fields or refuse it. The replies go the other way: bindAck and
 * fault are compared byte for byte, while response is taken apart fragment by fragment and joined
 * again. Integers are little-endian throughout.
 */
#include <gtest/gtest.h>

#include "native-smb/smb/rpc/RpcPdu.h"
#include "native-smb/smb/wire/LittleEndian.h"

namespace smb {
namespace {

using kessa::Bytes;

// A PDU as a client writes it: the common header, then `body` from offset 16.
Bytes clientPdu(std::uint8_t kind, std::uint32_t callId, const Bytes& body) {
  // Version 5.0, the kind, then flags 0x03, which mark the PDU as both first and last fragment.
  // The 0x10 that opens the data representation announces little-endian integers.
  Bytes pdu = {5, 0, kind, 0x03, 0x10, 0, 0, 0};
  // The fragment length counts the 16 header bytes too. It is a 16-bit field, so a body above
  // 65519 bytes would wrap.
  appendLittle<std::uint16_t>(pdu, static_cast<std::uint16_t>(16 + body.size()));
  appendLittle<std::uint16_t>(pdu, 0);
  appendLittle<std::uint32_t>(pdu, callId);
  appendBytes(pdu, body);
  return pdu;
}

TEST(RpcPduTest, ParsesBindsAndRequestsAndRefusesTheUnusable) {
  // 0xB8, 0x10 is 0x10B8, or 4280, given once for sending and once for receiving. Four bytes of
  // association group follow, so the stub {1, 2} starts at offset 24.
  const Bytes bind = clientPdu(RpcPdu::kBind, 7, {0xB8, 0x10, 0xB8, 0x10, 0, 0, 0, 0, 1, 2});
  const auto call = RpcPdu::parse(bind);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->kind, RpcPdu::kBind);
  EXPECT_EQ(call->callId, 7u);
  EXPECT_EQ(call->maxXmit, 4280);
  EXPECT_EQ(call->maxRecv, 4280);
  EXPECT_EQ(call->stub, (Bytes{1, 2}));

  // Four bytes of allocation hint and two of context id come before the opnum, 15. The stub is the
  // single byte after it.
  const auto request = RpcPdu::parse(clientPdu(RpcPdu::kRequest, 9, {0, 0, 0, 0, 0, 0, 15, 0, 5}));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->opnum, 15);
  EXPECT_EQ(request->stub, (Bytes{5}));

  Bytes wrongVersion = bind;
  // Byte 1 is the minor version, so this PDU claims 5.1.
  wrongVersion[1] = 1;
  const Bytes zeroRecv = clientPdu(RpcPdu::kBind, 7, {0xB8, 0x10, 0, 0, 0, 0, 0, 0});
  const Bytes zeroXmit = clientPdu(RpcPdu::kBind, 7, {0, 0, 0xB8, 0x10, 0, 0, 0, 0});
  // One byte less than the 24 that the header and the fixed bind fields take, while the length
  // field still says 26.
  const Bytes shortPdu(bind.begin(), bind.begin() + 23);
  for (const Bytes& unusable : {wrongVersion, zeroRecv, zeroXmit, shortPdu}) {
    EXPECT_FALSE(RpcPdu::parse(unusable));
  }
}

TEST(RpcPduTest, AcknowledgesABindWithTheNdrSyntax) {
  const Bytes ack = RpcPdu::bindAck(0x01020304, 4280, 5840);
  // The length 68 is 16 of header, 8 of sizes and group, 2 + 13 of address, 1 of padding that
  // brings the offset from 39 to 40, 8 of result and 20 of transfer syntax with its version.
  const Bytes expected = {5,    0,    12,   0x03, 0x10, 0,    0,    0,    68,   0,
                          0,    0,    4,    3,    2,    1,  // header
                          0xB8, 0x10, 0xD0, 0x16,           // fragment sizes echoed
                          0x63, 0x10, 0,    0,              // association group
                          13,   0,    '\\', 'P',  'I',  'P',  'E',  '\\', 's',  'r',
                          'v',  's',  'v',  'c',  0,  // address
                          0,                          // padding
                          1,    0,    0,    0,        // one result
                          0,    0,    0,    0,        // accepted
                          0x04, 0x5d, 0x88, 0x8a, 0xeb, 0x1c, 0xc9, 0x11, 0x9f, 0xe8,
                          0x08, 0x00, 0x2b, 0x10, 0x48, 0x60, 2,    0,    0,    0};
  EXPECT_EQ(ack, expected);
}

TEST(RpcPduTest, FaultsAreFlaggedDidNotExecute) {
  const Bytes fault = RpcPdu::fault(3, RpcPdu::kProtocolError);
  // Flags 0x23 are first and last fragment plus 0x20, did not execute. The status sits at offset
  // 24 and reads 0x1C01000B.
  const Bytes expected = {5, 0, 3, 0x23, 0x10, 0, 0, 0, 32,   0, 0,    0,    3, 0, 0, 0,
                          8, 0, 0, 0,    0,    0, 0, 0, 0x0B, 0, 0x01, 0x1C, 0, 0, 0, 0};
  EXPECT_EQ(fault, expected);
}

TEST(RpcPduTest, CutsResponsesIntoFragments) {
  struct Case {
    std::size_t stubBytes;
    std::size_t maxFrag;
    std::vector<std::size_t> fragments;
  };
  // A response header takes 24 bytes, so a limit of 4280 leaves 4256 for the stub and 5000 splits
  // into 4256 + 744. An empty stub still needs one PDU, and an exact fit gets no empty one after
  // it. A limit of 31 would leave just 7 bytes; the fragments then carry 1000 instead.
  const Case cases[] = {
      {5000, 4280, {4256, 744}},
      {0, 4280, {0}},
      {4256, 4280, {4256}},
      {2500, 31, {1000, 1000, 500}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.stubBytes);
    Bytes stub(test.stubBytes);
    // The pattern repeats every 256 bytes and the cuts do not fall on multiples of 256, so swapped
    // fragments would show in the joined stub.
    for (std::size_t index = 0; index < stub.size(); ++index) stub[index] = index & 0xFF;
    const std::vector<Bytes> pdus = RpcPdu::response(42, stub, test.maxFrag);
    ASSERT_EQ(pdus.size(), test.fragments.size());
    Bytes joined;
    std::size_t left = test.stubBytes;
    for (std::size_t index = 0; index < pdus.size(); ++index) {
      const Bytes& pdu = pdus[index];
      ASSERT_EQ(pdu.size(), 24 + test.fragments[index]);
      EXPECT_EQ(pdu[2], RpcPdu::kResponse);
      // A lone fragment is first and last at once and carries 0x03; a middle one carries 0.
      const std::uint8_t flags = (index == 0 ? 0x01 : 0) | (index + 1 == pdus.size() ? 0x02 : 0);
      EXPECT_EQ(pdu[3], flags);
      EXPECT_EQ(loadLittle<std::uint16_t>(pdu, 8), pdu.size());
      EXPECT_EQ(loadLittle<std::uint32_t>(pdu, 12), 42u);
      // The hint covers this fragment and those after it: 5000, then 744 in the first case.
      EXPECT_EQ(loadLittle<std::uint32_t>(pdu, 16), left);  // alloc_hint
      left -= test.fragments[index];
      joined.insert(joined.end(), pdu.begin() + 24, pdu.end());
    }
    EXPECT_EQ(joined, stub);
  }
}

}  // namespace
}  // namespace smb
