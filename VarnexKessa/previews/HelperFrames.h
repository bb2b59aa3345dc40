// The frames that the app and the decoding helper exchange on their socket pair, described in
// docs/thumbnail-helper.md: each a 4-byte big-endian length and a body whose first byte is its
// kind. This file builds and reads the bodies; FrameChannel moves them. Every reader checks each
// length against the body before it reads, since either side may be hostile or broken.
// Stateless; safe for concurrent use. The kinds and layouts are the wire format: never change.
#pragma once

#include <QImage>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "VarnexKessa/previews/PreviewLimits.h"
#include "VarnexKessa/previews/RangeThumbnailSource.h"
#include "platform/Bytes.h"

namespace varnex::helper {

enum class Kind : std::uint8_t {
  whole = 1,        // app → helper: render this content
  ranged = 2,       // app → helper: render a file read through block requests
  block = 3,        // helper → app: send these bytes of the file
  blockReply = 4,   // app → helper: the bytes, none when the source stopped
  image = 5,        // helper → app: the preview
  none = 6,         // helper → app: no preview
  probe = 7,        // app → helper, test build only: try what the filter forbids
  probeReport = 8,  // helper → app, test build only: what the tries gave
};

// Whole content may be at most this long; with the header it bounds every frame.
inline constexpr std::int64_t kMaxContent = preview::kWholeLimit;
inline constexpr std::int64_t kMaxBody = kMaxContent + 1024;
// A block request asks for one aligned block of the range source at the most.
inline constexpr std::int64_t kMaxBlockRequest = RangeThumbnailSource::kBlockSize;
inline constexpr std::size_t kMaxExtension = 16;

struct RenderRequest {
  bool ranged = false;
  std::uint32_t milliseconds = 0;  // the time the render has, from its receipt
  std::string extension;           // the file's extension as the caller gave it
  std::int64_t size = 0;           // ranged: the file's size
  kessa::ByteView content;         // whole: the file's bytes, in the caller's or the body's memory
};

struct BlockRequest {
  std::int64_t offset = 0;
  std::int64_t count = 0;
};

// What the app reads from the helper during a render.
struct ImageReply {
  std::optional<QImage> image;  // none for a "none" reply
};
// What the test build's helper saw when it tried each call its limits forbid.
struct ProbeReport {
  struct Try {
    std::string call;  // what was tried, as the test names it
    int error = 0;     // its errno; 0 when it succeeded
    bool operator==(const Try&) const = default;
  };
  int landlockAbi = 0;  // the Landlock ABI the helper locked itself with; 0 for none
  std::vector<Try> tries;
};
struct Invalid {};
using HelperMessage = std::variant<BlockRequest, ImageReply, ProbeReport, Invalid>;

kessa::Bytes encodeRequest(const RenderRequest& request);
kessa::Bytes encodeBlock(const BlockRequest& request);
kessa::Bytes encodeBlockReply(kessa::ByteView bytes);
// REQUIRES: sides 1 ... 440; the pixels are sent as 32-bit premultiplied ARGB rows.
kessa::Bytes encodeImage(const QImage& image);
kessa::Bytes encodeNone();
kessa::Bytes encodeProbe();
kessa::Bytes encodeProbeReport(const ProbeReport& report);

// The app's reader of helper frames: Invalid for anything but a well-formed block request, an
// image of sides 1 ... 440 with exactly width × height × 4 pixel bytes, a none, or a probe
// report. Never throws.
HelperMessage readHelperMessage(kessa::ByteView body);

// The helper's readers of app frames; none when malformed. A request's content points into
// `body`, which must outlive it.
std::optional<RenderRequest> readRequest(kessa::ByteView body);
// The bytes of a block reply, at most `asked` of them; none when malformed.
std::optional<kessa::Bytes> readBlockReply(kessa::ByteView body, std::int64_t asked);

}  // namespace varnex::helper
