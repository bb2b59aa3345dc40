#include "native-smb/smb/commands/CompoundChain.h"

#include <memory>
#include <string>

#include "native-smb/smb/Connection.h"
#include "native-smb/smb/commands/Dispatch.h"
#include "native-smb/smb/commands/Negotiate.h"
#include "native-smb/smb/signin/Signing.h"
#include "native-smb/smb/wire/LittleEndian.h"
#include "native-smb/smb/wire/ProtocolError.h"
#include "native-smb/smb/wire/Response.h"

namespace smb {

namespace {

// The reply buffer of one chain. A reply is signed only once the next one is appended (or the
// chain ends), since its NextCommand and padding are final only then.
class ChainReplies {
 public:
  explicit ChainReplies(std::uint16_t dialect) : dialect_(dialect) {}

  // Appends `reply`, to be signed under `signer`'s key when it is set; pads to 8 bytes when
  // `padded`.
  void append(const kessa::Bytes& reply, std::shared_ptr<const Session> signer, bool padded) {
    const std::size_t start = buffer_.size();
    if (previous_) {
      storeLittle(buffer_, *previous_ + kNextCommandOffset,
                  static_cast<std::uint32_t>(start - *previous_));
      signPrevious();
    }
    appendBytes(buffer_, reply);
    if (padded) buffer_.resize((buffer_.size() + 7) / 8 * 8, 0);
    previous_ = start;
    previousSigner_ = std::move(signer);
  }

  kessa::Bytes finish() {
    if (previous_) signPrevious();
    return std::move(buffer_);
  }

 private:
  void signPrevious() {
    if (!previousSigner_) return;
    Signing::sign(dialect_, previousSigner_->signingKey,
                  std::span<std::uint8_t>(buffer_).subspan(*previous_));
  }

  const std::uint16_t dialect_;
  kessa::Bytes buffer_;
  std::optional<std::size_t> previous_;
  std::shared_ptr<const Session> previousSigner_;
};

}  // namespace

kessa::Bytes dispatchChain(Connection& connection, kessa::ByteView frame) {
  if (isSmb1(frame)) {
    return negotiateResponse(connection, kWildcardDialect, Header{});
  }
  ChainReplies replies(connection.negotiated().dialect);
  NtStatus previousStatus = NtStatus::kSuccess;
  std::optional<Header> first;
  kessa::ByteView rest = frame;
  for (;;) {
    const Header parsed = Header::parse(rest);
    if (parsed.nextCommand != 0 &&
        (parsed.nextCommand < kHeaderLength || parsed.nextCommand > rest.size())) {
      throw ProtocolError("smb: a chained request says the next one starts at " +
                          std::to_string(parsed.nextCommand) + " of " +
                          std::to_string(rest.size()) + " bytes");
    }
    const kessa::ByteView received =
        parsed.nextCommand == 0 ? rest : rest.first(parsed.nextCommand);
    const bool related = first && parsed.has(kFlagRelatedOperations);
    const bool padded = parsed.nextCommand != 0;

    // A related request works on the first request's tree and session.
    kessa::Bytes substituted;
    kessa::ByteView message = received;
    Header header = parsed;
    if (related) {
      substituted.assign(received.begin(), received.end());
      storeLittle(substituted, kTreeIdOffset, first->treeId);
      storeLittle(substituted, kSessionIdOffset, first->sessionId);
      message = substituted;
      header.treeId = first->treeId;
      header.sessionId = first->sessionId;
    }
    if (!first) first = parsed;

    const std::shared_ptr<const Session> session = connection.session(header.sessionId);
    const std::shared_ptr<const Session> signer = header.has(kFlagSigned) ? session : nullptr;
    if (related && previousStatus != NtStatus::kSuccess) {
      replies.append(errorResponse(header, previousStatus), signer, padded);
    } else if (header.has(kFlagSigned) &&
               (!session ||
                !Signing::verify(connection.negotiated().dialect, session->signingKey, received))) {
      // The client signed what it sent, so the received bytes are verified, not the copy.
      replies.append(errorResponse(header, NtStatus::kAccessDenied), signer, false);
      return replies.finish();
    } else if (Reply reply = dispatch(connection, message)) {
      previousStatus = statusOf(*reply);
      replies.append(*reply, signer, padded);
    }
    if (parsed.nextCommand == 0) return replies.finish();
    rest = rest.subspan(parsed.nextCommand);
  }
}

}  // namespace smb
