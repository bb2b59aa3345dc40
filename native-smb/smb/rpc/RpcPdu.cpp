/*
 * Turns pipe bytes into a call and builds the server's reply PDUs. parse checks size and version,
 * then copies out the fields its kind needs. bindAck, fault and response start from header, which
 * lays down the first 16 bytes, and append their bodies in wire order. frag_length is not patched
 * afterwards, so the length given to header must equal what the method goes on to append.
 */
#include "native-smb/smb/rpc/RpcPdu.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "native-smb/smb/wire/LittleEndian.h"

namespace smb {
namespace {

constexpr std::uint8_t kFirstFragment = 0x01;
constexpr std::uint8_t kLastFragment = 0x02;
constexpr std::uint8_t kDidNotExecute = 0x20;

// The NDR transfer syntax 8a885d04-1ceb-11c9-9fe8-08002b104860, in the little-endian GUID layout.
constexpr std::array<std::uint8_t, 16> kNdrSyntax = {
    0x04, 0x5d, 0x88, 0x8a, 0xeb, 0x1c, 0xc9, 0x11, 0x9f, 0xe8, 0x08, 0x00, 0x2b, 0x10, 0x48, 0x60};
constexpr std::uint32_t kNdrVersion = 2;
constexpr std::uint32_t kAssociationGroup = 0x00001063;
// The explicit length 13 keeps the terminating zero: 12 characters and the zero. A view made from
// the literal alone would end before it.
constexpr std::string_view kSecondaryAddress{"\\PIPE\\srvsvc\0", 13};

// The common header with frag_length `length`.
kessa::Bytes header(std::uint8_t kind, std::uint8_t flags, std::uint16_t length,
                    std::uint32_t callId) {
  kessa::Bytes pdu = {5, 0, kind, flags, 0x10, 0, 0, 0};
  appendLittle<std::uint16_t>(pdu, length);
  appendLittle<std::uint16_t>(pdu, 0);  // auth_length
  appendLittle<std::uint32_t>(pdu, callId);
  return pdu;
}

// alloc_hint, p_cont_id 0, cancel_count 0 and the reserved byte.
void appendStubHeader(kessa::Bytes& pdu, std::uint32_t allocHint) {
  appendLittle<std::uint32_t>(pdu, allocHint);
  appendLittle<std::uint16_t>(pdu, 0);
  pdu.push_back(0);
  pdu.push_back(0);
}

}  // namespace

std::optional<RpcPdu::Call> RpcPdu::parse(kessa::ByteView bytes) {
  // The size check covers the fixed offsets read below, the last being opnum at bytes 22 and 23,
  // and keeps the start of the stub copy inside the view.
  if (bytes.size() < kStubOffset || bytes[0] != 5 || bytes[1] != 0) return std::nullopt;
  Call call;
  call.kind = bytes[2];
  call.callId = loadLittle<std::uint32_t>(bytes, 12);
  if (call.kind == kBind) {
    call.maxXmit = loadLittle<std::uint16_t>(bytes, 16);
    call.maxRecv = loadLittle<std::uint16_t>(bytes, 18);
    if (call.maxXmit == 0 || call.maxRecv == 0) return std::nullopt;
  } else if (call.kind == kRequest) {
    call.opnum = loadLittle<std::uint16_t>(bytes, 22);
  }
  call.stub.assign(bytes.begin() + kStubOffset, bytes.end());
  return call;
}

kessa::Bytes RpcPdu::bindAck(std::uint32_t callId, std::uint16_t maxXmit, std::uint16_t maxRecv) {
  // The 68 is a sum: 16 header bytes, 8 for sizes and group, 2 + 13 for the address, 1 of padding,
  // 4 for the result count, 4 for result and reason, 20 for the syntax and its version. An address
  // of another length changes both the padding and this total.
  kessa::Bytes pdu = header(kBindAck, kFirstFragment | kLastFragment, 68, callId);
  appendLittle<std::uint16_t>(pdu, maxXmit);
  appendLittle<std::uint16_t>(pdu, maxRecv);
  appendLittle<std::uint32_t>(pdu, kAssociationGroup);
  appendLittle<std::uint16_t>(pdu, static_cast<std::uint16_t>(kSecondaryAddress.size()));
  pdu.insert(pdu.end(), kSecondaryAddress.begin(), kSecondaryAddress.end());
  pdu.push_back(0);  // to a multiple of 4 from the PDU's start
  pdu.push_back(1);  // one result
  pdu.insert(pdu.end(), 3, 0);
  appendLittle<std::uint16_t>(pdu, 0);  // acceptance
  appendLittle<std::uint16_t>(pdu, 0);  // reason
  pdu.insert(pdu.end(), kNdrSyntax.begin(), kNdrSyntax.end());
  appendLittle<std::uint32_t>(pdu, kNdrVersion);
  return pdu;
}

kessa::Bytes RpcPdu::fault(std::uint32_t callId, std::uint32_t status) {
  // 32 is 16 header bytes, 8 of stub header and two 32-bit words; those two words are the 8 that
  // alloc_hint reports.
  kessa::Bytes pdu = header(kFault, kFirstFragment | kLastFragment | kDidNotExecute, 32, callId);
  appendStubHeader(pdu, 8);
  appendLittle<std::uint32_t>(pdu, status);
  appendLittle<std::uint32_t>(pdu, 0);
  return pdu;
}

std::vector<kessa::Bytes> RpcPdu::response(std::uint32_t callId, kessa::ByteView stub,
                                           std::size_t maxFrag) {
  // The lower bound keeps the subtraction from wrapping below 24 and leaves at least 8 stub bytes
  // per fragment. maxFrag must fit in 16 bits, as frag_length does; SrvsvcPipe passes a size read
  // from a 16-bit field.
  const std::size_t fragment = maxFrag < 32 ? 1000 : maxFrag - kStubOffset;
  std::vector<kessa::Bytes> pdus;
  std::size_t sent = 0;
  // Testing at the end lets an empty stub still produce one PDU, flagged both first and last. With
  // 1000-byte fragments a stub of 2500 bytes goes out as 1000, 1000 and 500, with flags 1, 0 and 2
  // and hints 2500, 1500 and 500.
  do {
    const std::size_t length = std::min(fragment, stub.size() - sent);
    std::uint8_t flags = 0;
    if (sent == 0) flags |= kFirstFragment;
    if (sent + length == stub.size()) flags |= kLastFragment;
    kessa::Bytes pdu =
        header(kResponse, flags, static_cast<std::uint16_t>(kStubOffset + length), callId);
    appendStubHeader(pdu, static_cast<std::uint32_t>(stub.size() - sent));
    appendBytes(pdu, stub.subspan(sent, length));
    pdus.push_back(std::move(pdu));
    sent += length;
  } while (sent < stub.size());
  return pdus;
}

}  // namespace smb
