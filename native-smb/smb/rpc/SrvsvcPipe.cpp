/*
 * Runs the dialogue of one pipe handle. answer decides the replies to one PDU, write stores them
 * in out_, read hands them out in order, and transceive is a write followed by one read. A bind
 * sets bound_ and maxFrag_, which later requests depend on.
 */
#include "native-smb/smb/rpc/SrvsvcPipe.h"

#include <algorithm>

#include "native-smb/smb/rpc/RpcPdu.h"

namespace smb {

std::vector<kessa::Bytes> SrvsvcPipe::answer(kessa::ByteView input, const ShareLister& shares) {
  const std::optional<RpcPdu::Call> call = RpcPdu::parse(input);
  if (!call) return {};
  if (call->kind == RpcPdu::kBind) {
    bound_ = true;
    maxFrag_ = call->maxRecv;
    return {RpcPdu::bindAck(call->callId, call->maxXmit, call->maxRecv)};
  }
  // Past this test maxFrag_ holds the size of a bind, which parse has checked to be non-zero.
  if (call->kind != RpcPdu::kRequest || !bound_) {
    return {RpcPdu::fault(call->callId, RpcPdu::kProtocolError)};
  }
  if (call->opnum != ShareEnum::kOperation) {
    return {RpcPdu::fault(call->callId, RpcPdu::kOperationRangeError)};
  }
  const std::optional<std::uint32_t> level = ShareEnum::level(call->stub);
  if (!level) return {RpcPdu::fault(call->callId, RpcPdu::kProtocolError)};
  return RpcPdu::response(call->callId, ShareEnum::stub(*level, shares()), maxFrag_);
}

void SrvsvcPipe::write(kessa::ByteView input, const ShareLister& shares) {
  std::vector<kessa::Bytes> replies = answer(input, shares);
  // An unusable PDU has no replies, so it too empties the queue.
  out_.assign(std::make_move_iterator(replies.begin()), std::make_move_iterator(replies.end()));
}

std::optional<SrvsvcPipe::Transceived> SrvsvcPipe::transceive(kessa::ByteView input,
                                                              const ShareLister& shares,
                                                              std::size_t maxOutput) {
  write(input, shares);
  std::optional<kessa::Bytes> output = read(maxOutput);
  if (!output) return std::nullopt;
  // Looks at the queue after the read, so a remainder counts as more: a 68-byte reply read with
  // maxOutput 40 leaves 28 bytes queued.
  return Transceived{std::move(*output), !out_.empty()};
}

std::optional<kessa::Bytes> SrvsvcPipe::read(std::size_t length) {
  if (out_.empty()) return std::nullopt;
  kessa::Bytes& first = out_.front();
  if (length < first.size()) {
    kessa::Bytes part(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(length));
    first.erase(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(length));
    return part;
  }
  // Moves the bytes out before pop_front destroys the element that first refers to.
  kessa::Bytes whole = std::move(first);
  out_.pop_front();
  return whole;
}

}  // namespace smb
