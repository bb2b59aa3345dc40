#include "VarnexThumbnailer/HelperServer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>

#include "VarnexKessa/previews/PreviewDecoding.h"
#include "VarnexKessa/previews/PreviewTypes.h"
#include "VarnexKessa/previews/RangeDevice.h"
#include "VarnexKessa/previews/RangeThumbnailSource.h"
#include "VarnexKessa/previews/VideoThumbnailSource.h"

namespace varnex::thumbnailer {
namespace {

bool fits(const QImage& image) {
  return image.width() >= 1 && image.width() <= preview::kMaxSide && image.height() >= 1 &&
         image.height() <= preview::kMaxSide;
}

// The file of a ranged render as the app serves it: whole aligned blocks, each asked for once
// and kept for the render, so a decoder's many small reads cost one round trip a block. Movies
// are asked for in the movie source's smaller blocks, as a demuxer jumps between the index and
// the first frame.
class AppBlocks {
 public:
  AppBlocks(std::int64_t size, std::int64_t blockSize, const helper::FrameChannel& channel)
      : size_(size), blockSize_(blockSize), channel_(channel) {}

  // RangeDevice's copy: 0 once the app stopped answering or broke the protocol.
  std::int64_t copy(std::uint8_t* to, std::int64_t offset, std::int64_t count) {
    std::int64_t copied = 0;
    while (copied < count && offset + copied < size_) {
      const std::int64_t position = offset + copied;
      const std::int64_t start = position / blockSize_ * blockSize_;
      const kessa::Bytes* block = fetch(start);
      if (!block) return 0;
      const std::int64_t within = position - start;
      const std::int64_t piece =
          std::min(static_cast<std::int64_t>(block->size()) - within, count - copied);
      if (piece <= 0) return 0;
      std::memcpy(to + copied, block->data() + within, static_cast<std::size_t>(piece));
      copied += piece;
    }
    return copied;
  }
  bool broken() const { return broken_; }

 private:
  const kessa::Bytes* fetch(std::int64_t start) {
    if (const auto found = blocks_.find(start); found != blocks_.end()) return &found->second;
    if (stopped_ || broken_) return nullptr;
    const std::int64_t length = std::min(size_ - start, blockSize_);
    kessa::Bytes reply;
    if (channel_.send(helper::encodeBlock({start, length})) !=
            helper::FrameChannel::Outcome::frame ||
        channel_.receive(reply, helper::kMaxBlockRequest + 1) !=
            helper::FrameChannel::Outcome::frame) {
      broken_ = true;
      return nullptr;
    }
    std::optional<kessa::Bytes> bytes = helper::readBlockReply(reply, length);
    if (!bytes) {
      broken_ = true;
      return nullptr;
    }
    // An empty or short reply: the app's source stopped, and so does this file.
    if (static_cast<std::int64_t>(bytes->size()) != length) {
      stopped_ = true;
      return nullptr;
    }
    return &blocks_.emplace(start, std::move(*bytes)).first->second;
  }

  const std::int64_t size_;
  const std::int64_t blockSize_;
  const helper::FrameChannel& channel_;
  std::map<std::int64_t, kessa::Bytes> blocks_;
  bool stopped_ = false;
  bool broken_ = false;
};

// Decodes one request; `broken` is set when the app's block replies broke the protocol.
std::optional<QImage> decode(const helper::RenderRequest& request,
                             const helper::FrameChannel& channel, bool& broken) {
  const std::optional<PreviewType> type = PreviewTypes::lookup(request.extension);
  if (!type) return std::nullopt;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(request.milliseconds);
  if (!request.ranged) return PreviewDecoding::whole(request.content, *type, deadline);

  const std::int64_t blockSize = type->family == PreviewFamily::movie
                                     ? VideoThumbnailSource::kBlockSize
                                     : RangeThumbnailSource::kBlockSize;
  AppBlocks blocks(request.size, blockSize, channel);
  RangeDevice device(request.size, [&](std::uint8_t* to, std::int64_t offset, std::int64_t count) {
    return blocks.copy(to, offset, count);
  });
  const std::optional<QImage> image = PreviewDecoding::ranged(device, *type, deadline);
  broken = blocks.broken();
  return image;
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
      if (channel.send(helper::encodeProbeReport(hooks.probe())) !=
          helper::FrameChannel::Outcome::frame) {
        return 0;
      }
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
    if (channel.send(reply) != helper::FrameChannel::Outcome::frame) return 0;
  }
}

}  // namespace varnex::thumbnailer
