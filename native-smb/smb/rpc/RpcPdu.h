// The DCE/RPC 5.0 connection-oriented PDUs of the srvsvc pipe: the parse of a client's bind or
// request, and the bind acknowledgement, fault and response PDUs the server writes. Only what
// the share listing needs is read: each pipe WRITE carries one complete PDU, fragments are not
// joined, and integers are taken as little-endian whatever the data representation says.
// Stateless; safe for concurrent use.
//
// Every PDU begins with the 16-byte common header: rpc_vers 5, rpc_vers_minor 0, PTYPE,
// pfc_flags, data representation (10 00 00 00), frag_length (16-bit), auth_length (16-bit),
// call_id (32-bit). Responses and faults follow it with alloc_hint (32-bit), p_cont_id (16-bit),
// cancel_count and a reserved byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/Bytes.h"

namespace smb {

class RpcPdu {
 public:
  // PDU types; on the wire, never change.
  static constexpr std::uint8_t kRequest = 0;
  static constexpr std::uint8_t kResponse = 2;
  static constexpr std::uint8_t kFault = 3;
  static constexpr std::uint8_t kBind = 11;
  static constexpr std::uint8_t kBindAck = 12;

  // Fault statuses.
  static constexpr std::uint32_t kProtocolError = 0x1C01000B;        // nca_s_proto_error
  static constexpr std::uint32_t kOperationRangeError = 0x1C010002;  // nca_s_op_rng_error

  // Bytes of the header and the response fields before the stub.
  static constexpr std::size_t kStubOffset = 24;

  // One parsed PDU; `maxXmit` and `maxRecv` only of a bind, `opnum` only of a request.
  struct Call {
    std::uint8_t kind = 0;
    std::uint32_t callId = 0;
    std::uint16_t opnum = 0;
    std::uint16_t maxXmit = 0;
    std::uint16_t maxRecv = 0;
    kessa::Bytes stub;  // the bytes from offset 24 on
  };

  // The PDU in `bytes`, or none when it is unusable: fewer than 24 bytes, a version other than
  // 5.0, or a bind with a zero max_xmit_frag or max_recv_frag.
  static std::optional<Call> parse(kessa::ByteView bytes);

  // The acknowledgement of a bind (68 bytes): the client's fragment sizes echoed, the secondary
  // address "\PIPE\srvsvc" and one result accepting the NDR transfer syntax.
  static kessa::Bytes bindAck(std::uint32_t callId, std::uint16_t maxXmit, std::uint16_t maxRecv);

  // A fault (32 bytes) flagged first, last and did-not-execute.
  static kessa::Bytes fault(std::uint32_t callId, std::uint32_t status);

  // `stub` as response PDUs of at most maxFrag bytes each (fragments of 1000 stub bytes when
  // maxFrag is below 32); alloc_hint counts the stub bytes still to send, this fragment's
  // included. An empty stub gives one PDU.
  static std::vector<kessa::Bytes> response(std::uint32_t callId, kessa::ByteView stub,
                                            std::size_t maxFrag);
};

}  // namespace smb
