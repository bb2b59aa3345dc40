#include "KessaCore/drive/MountFrame.h"

#include "KessaCore/records/KessaFailure.h"
#include "platform/MountChannel.h"

namespace kessa {

namespace {

KessaFailure invalidFrame() { return KessaFailure(KessaFailure::kInvalidInput, "Invalid frame."); }

// True for a body, false for the channel's clean end; the host's failures for a broken frame.
bool hasBody(JsonFrame::Outcome outcome) {
  switch (outcome) {
    case JsonFrame::Outcome::kBody:
      return true;
    case JsonFrame::Outcome::kEnded:
      return false;
    case JsonFrame::Outcome::kBadLength:
      throw invalidFrame();
    case JsonFrame::Outcome::kCutShort:
      break;
  }
  throw KessaFailure(KessaFailure::kInternal, "Truncated mount frame.");
}

}  // namespace

std::optional<ByteView> readMountFrame(int fd, Bytes& buffer) {
  const JsonFrame::View frame = MountChannel::kFrame.read(fd, buffer);
  if (!hasBody(frame.outcome)) return std::nullopt;
  return frame.body;
}

void writeMountFrame(int fd, ByteView body) {
  if (!MountChannel::kFrame.fits(body.size())) throw invalidFrame();
  MountChannel::kFrame.write(fd, body);
}

}  // namespace kessa
