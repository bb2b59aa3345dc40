#include "VarnexThumbnailer/HelperServer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "VarnexKessa/browser/thumbnails/PreviewDecoding.h"
#include "VarnexKessa/browser/thumbnails/PreviewTypes.h"
#include "VarnexKessa/browser/thumbnails/RangeDevice.h"

namespace varnex::thumbnailer {
namespace {

bool fits(const QImage& image) {
  return image.width() >= 1 && image.width() <= preview::kMaxSide && image.height() >= 1 &&
         image.height() <= preview::kMaxSide;
}

// Decodes one request; `broken` is set when the app's block replies broke the protocol.
std::optional<QImage> decode(const helper::RenderRequest& request,
                             const helper::FrameChannel& channel, bool& broken) {
  const std::optional<PreviewType> type = PreviewTypes::lookup(request.extension);
  if (!type) return std::nullopt;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(request.milliseconds);
  if (!request.ranged) return PreviewDecoding::whole(request.content, *type, deadline);

  kessa::Bytes reply;
  RangeDevice device(
      request.size, [&](std::uint8_t* to, std::int64_t offset, std::int64_t count) -> std::int64_t {
        if (broken) return 0;
        const std::int64_t asked = std::min(count, helper::kMaxBlockRequest);
        if (!channel.send(helper::encodeBlock({offset, asked})) ||
            channel.receive(reply, helper::kMaxBlockRequest + 1) !=
                helper::FrameChannel::Outcome::frame) {
          broken = true;
          return 0;
        }
        const std::optional<kessa::Bytes> bytes = helper::readBlockReply(reply, asked);
        if (!bytes) {
          broken = true;
          return 0;
        }
        // An empty reply: the app's source stopped, and so does this file.
        if (bytes->empty()) return 0;
        std::memcpy(to, bytes->data(), bytes->size());
        return static_cast<std::int64_t>(bytes->size());
      });
  return PreviewDecoding::ranged(device, *type, deadline);
}

}  // namespace

int serve(int socket, const ProbeHooks& hooks) {
  const helper::FrameChannel channel(socket);
  kessa::Bytes body;
  for (;;) {
    const helper::FrameChannel::Outcome got = channel.receive(body, helper::kMaxBody);
    if (got == helper::FrameChannel::Outcome::closed) return 0;
    if (got != helper::FrameChannel::Outcome::frame) return 2;
    if (hooks.probe && !body.empty() && body[0] == static_cast<std::uint8_t>(helper::Kind::probe)) {
      if (!channel.send(helper::encodeProbeReport(hooks.probe()))) return 0;
      continue;
    }
    const std::optional<helper::RenderRequest> request = helper::readRequest(body);
    if (!request) return 2;
    if (hooks.render && hooks.render(*request, channel)) continue;
    bool broken = false;
    const std::optional<QImage> image = decode(*request, channel, broken);
    if (broken) return 2;
    const kessa::Bytes reply =
        image && fits(*image) ? helper::encodeImage(*image) : helper::encodeNone();
    if (!channel.send(reply)) return 0;
  }
}

}  // namespace varnex::thumbnailer
