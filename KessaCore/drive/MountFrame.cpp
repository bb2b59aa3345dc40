#include "KessaCore/drive/MountFrame.h"

#include "KessaCore/records/KessaFailure.h"
#include "platform/MountChannel.h"

namespace kessa {

namespace {

KessaFailure invalidFrame() { return KessaFailure(KessaFailure::kInvalidInput, "Invalid frame."); }

}  // namespace

std::optional<Bytes> readMountFrame(int fd) {
  JsonFrame::Read frame = MountChannel::kFrame.read(fd);
  switch (frame.outcome) {
    case JsonFrame::Outcome::kBody:
      return std::move(frame.body);
    case JsonFrame::Outcome::kEnded:
      return std::nullopt;
    case JsonFrame::Outcome::kBadLength:
      throw invalidFrame();
    case JsonFrame::Outcome::kCutShort:
      break;
  }
  throw KessaFailure(KessaFailure::kInternal, "Truncated mount frame.");
}

void writeMountFrame(int fd, ByteView body) {
  if (!MountChannel::kFrame.fits(body.size())) throw invalidFrame();
  MountChannel::kFrame.write(fd, body);
}

}  // namespace kessa
