/*
 * Builds each body by appending the kind byte and then big-endian fields, and reads it back in the
 * same order through Fields, a cursor that refuses any read past the end. Each encoder has a
 * matching reader, so a change to the order or width of a field on one side must be made on the
 * other. Variable tails such as content, block bytes and pixels carry no length of their own: they
 * are whatever the body still holds. The readers therefore check the remaining size before they
 * accept a message.
 */
#include "VarnexKessa/previews/HelperFrames.h"

#include <algorithm>
#include <cstring>

namespace varnex::helper {
namespace {

// Emits the lowest `bytes` bytes of the value, highest first: 440 in 2 bytes is 0x01B8 and goes
// out as 01 then B8. Higher bits are dropped silently, so the caller picks a width that holds the
// value.
void put(kessa::Bytes& out, std::uint64_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// Reads big-endian fields from a body, failing once anything would pass its end.
class Fields {
 public:
  explicit Fields(kessa::ByteView body) : body_(body) {}

  // On failure neither the cursor nor `value` changes. The subtraction in left() cannot wrap,
  // because at_ moves only after a check like this one or to the exact end in rest().
  bool number(std::uint64_t& value, int bytes) {
    if (left() < static_cast<std::size_t>(bytes)) return false;
    value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | body_[at_++];
    return true;
  }
  bool text(std::string& value, std::size_t length) {
    if (left() < length) return false;
    value.assign(reinterpret_cast<const char*>(body_.data() + at_), length);
    at_ += length;
    return true;
  }
  // Hands out a view, not a copy, so the result lives only as long as the body's memory. It also
  // moves the cursor to the end, after which left() is 0.
  kessa::ByteView rest() {
    kessa::ByteView rest = body_.subspan(at_);
    at_ = body_.size();
    return rest;
  }
  std::size_t left() const { return body_.size() - at_; }

 private:
  kessa::ByteView body_;
  std::size_t at_ = 0;
};

// A body of `kind` with room for `size` more bytes. (Built with push_back: GCC 12 at -O3 warns
// falsely about inserting after a one-element initializer list.)
kessa::Bytes bodyOf(Kind kind, std::size_t size = 0) {
  kessa::Bytes out;
  out.reserve(1 + size);
  out.push_back(static_cast<std::uint8_t>(kind));
  return out;
}

}  // namespace

kessa::Bytes encodeRequest(const RenderRequest& request) {
  // Past the kind, the header needs at most 4 + 1 + 16 + 8 = 29 bytes, so the 32 reserved cover it
  // without a reallocation.
  kessa::Bytes out =
      bodyOf(request.ranged ? Kind::ranged : Kind::whole, 32 + request.content.size());
  put(out, request.milliseconds, 4);
  // A longer extension is cut rather than sent whole, since readRequest refuses a length above
  // kMaxExtension. The cut also keeps the length within its single byte.
  const std::size_t length = std::min(request.extension.size(), kMaxExtension);
  out.push_back(static_cast<std::uint8_t>(length));
  out.insert(out.end(), request.extension.begin(), request.extension.begin() + length);
  // The kind byte already tells the reader which tail follows: a fixed 8-byte size, or content
  // that runs to the end of the body.
  if (request.ranged) {
    put(out, static_cast<std::uint64_t>(request.size), 8);
  } else {
    out.insert(out.end(), request.content.begin(), request.content.end());
  }
  return out;
}

kessa::Bytes encodeBlock(const BlockRequest& request) {
  kessa::Bytes out = bodyOf(Kind::block, 12);
  // A negative offset wraps to a value above INT64_MAX, which readHelperMessage refuses: -1 is
  // sent as eight FF bytes.
  put(out, static_cast<std::uint64_t>(request.offset), 8);
  put(out, static_cast<std::uint64_t>(request.count), 4);
  return out;
}

kessa::Bytes encodeBlockReply(kessa::ByteView bytes) {
  // Empty input still gives a one-byte body. readBlockReply turns that into an empty vector, which
  // differs from the nullopt it gives for a malformed reply.
  kessa::Bytes out = bodyOf(Kind::blockReply, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

kessa::Bytes encodeImage(const QImage& image) {
  // Converting first fixes every pixel at 4 bytes, which the size arithmetic here and in the
  // reader relies on. An image of 440 × 248 takes 4 + 436,480 bytes after the kind.
  const QImage pixels = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  kessa::Bytes out = bodyOf(Kind::image, 4 + static_cast<std::size_t>(pixels.width()) *
                                                 static_cast<std::size_t>(pixels.height()) * 4);
  put(out, static_cast<std::uint64_t>(pixels.width()), 2);
  put(out, static_cast<std::uint64_t>(pixels.height()), 2);
  const std::size_t row = static_cast<std::size_t>(pixels.width()) * 4;
  // Rows are sent at exactly width × 4 bytes, whatever stride QImage uses, because the reader
  // finds row y at y × width × 4.
  for (int y = 0; y < pixels.height(); ++y) {
    const std::uint8_t* line = pixels.constScanLine(y);
    out.insert(out.end(), line, line + row);
  }
  return out;
}

kessa::Bytes encodeNone() { return bodyOf(Kind::none); }

kessa::Bytes encodeProbe() { return bodyOf(Kind::probe); }

kessa::Bytes encodeProbeReport(const ProbeReport& report) {
  // The 32 bytes for each try are only a reservation. One try really takes from 5 to 260 bytes: a
  // length byte, up to 255 of text and 4 of error.
  kessa::Bytes out = bodyOf(Kind::probeReport, 4 + report.tries.size() * 32);
  put(out, static_cast<std::uint32_t>(report.landlockAbi), 4);
  for (const ProbeReport::Try& each : report.tries) {
    const std::size_t length = std::min<std::size_t>(each.call.size(), 255);
    out.push_back(static_cast<std::uint8_t>(length));
    out.insert(out.end(), each.call.begin(), each.call.begin() + length);
    // Going through uint32_t keeps the bits of a negative number, so -1 travels as FFFFFFFF and
    // the reader's cast to int makes it -1 again.
    put(out, static_cast<std::uint32_t>(each.error), 4);
  }
  return out;
}

HelperMessage readHelperMessage(kessa::ByteView body) {
  if (body.empty()) return Invalid{};
  Fields fields(body.subspan(1));
  // The enum has a fixed underlying type, so any byte is a valid value to switch on. Unknown kinds
  // and those the app itself sends reach the default, and every refusal breaks out to the one
  // Invalid at the end.
  switch (static_cast<Kind>(body[0])) {
    case Kind::block: {
      std::uint64_t offset = 0, count = 0;
      if (!fields.number(offset, 8) || !fields.number(count, 4) || fields.left() != 0) break;
      // The range is checked while the numbers are still unsigned, so the casts below cannot turn
      // a huge offset negative.
      if (offset > static_cast<std::uint64_t>(INT64_MAX) || count < 1 ||
          count > static_cast<std::uint64_t>(kMaxBlockRequest)) {
        break;
      }
      return BlockRequest{static_cast<std::int64_t>(offset), static_cast<std::int64_t>(count)};
    }
    case Kind::image: {
      std::uint64_t width = 0, height = 0;
      if (!fields.number(width, 2) || !fields.number(height, 2)) break;
      if (width < 1 || width > preview::kMaxSide || height < 1 || height > preview::kMaxSide) {
        break;
      }
      const std::size_t row = static_cast<std::size_t>(width) * 4;
      // This exact match is what keeps the row copies below inside the body. The sides were
      // bounded first, so the product stays small: 440 × 4 × 440 is 774,400.
      if (fields.left() != row * height) break;
      const kessa::ByteView pixels = fields.rest();
      QImage image(static_cast<int>(width), static_cast<int>(height),
                   QImage::Format_ARGB32_Premultiplied);
      // QImage reports a failed allocation as a null image, whose scan lines must not be written.
      if (image.isNull()) break;
      for (int y = 0; y < image.height(); ++y) {
        std::memcpy(image.scanLine(y), pixels.data() + row * static_cast<std::size_t>(y), row);
      }
      return ImageReply{std::move(image)};
    }
    case Kind::none:
      if (fields.left() != 0) break;
      // The same type as a decoded image but with the optional empty, so "no preview" stays
      // distinct from Invalid.
      return ImageReply{};
    case Kind::probeReport: {
      std::uint64_t abi = 0;
      if (!fields.number(abi, 4)) break;
      ProbeReport report{.landlockAbi = static_cast<int>(abi), .tries = {}};
      bool whole = true;
      while (whole && fields.left() != 0) {
        std::uint64_t length = 0, error = 0;
        ProbeReport::Try each;
        // The order matters: `length` must be read before text() uses it, and && stops at the
        // first field that does not fit. A try that fails is still pushed, but the report is then
        // dropped. Each complete try consumes at least 5 bytes, so the loop ends.
        whole =
            fields.number(length, 1) && fields.text(each.call, length) && fields.number(error, 4);
        each.error = static_cast<int>(error);
        report.tries.push_back(std::move(each));
      }
      if (!whole) break;
      return report;
    }
    default:
      break;
  }
  return Invalid{};
}

std::optional<RenderRequest> readRequest(kessa::ByteView body) {
  if (body.empty()) return std::nullopt;
  const Kind kind = static_cast<Kind>(body[0]);
  if (kind != Kind::whole && kind != Kind::ranged) return std::nullopt;
  Fields fields(body.subspan(1));
  RenderRequest request;
  request.ranged = kind == Kind::ranged;
  std::uint64_t milliseconds = 0, length = 0;
  // The length is held to kMaxExtension before any text is read, so 17 is refused even when the
  // body has 17 bytes to give.
  if (!fields.number(milliseconds, 4) || !fields.number(length, 1) || length > kMaxExtension ||
      !fields.text(request.extension, length)) {
    return std::nullopt;
  }
  request.milliseconds = static_cast<std::uint32_t>(milliseconds);
  if (request.ranged) {
    std::uint64_t size = 0;
    // A ranged request ends with its size, so trailing bytes make it malformed. A size of 0 is
    // accepted here.
    if (!fields.number(size, 8) || fields.left() != 0 ||
        size > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::nullopt;
    }
    request.size = static_cast<std::int64_t>(size);
  } else {
    // No bytes are copied: the request borrows them from `body`. Empty content is accepted too.
    const kessa::ByteView content = fields.rest();
    if (content.size() > static_cast<std::size_t>(kMaxContent)) return std::nullopt;
    request.content = content;
  }
  return request;
}

std::optional<kessa::Bytes> readBlockReply(kessa::ByteView body, std::int64_t asked) {
  if (body.empty() || static_cast<Kind>(body[0]) != Kind::blockReply) return std::nullopt;
  // The empty check above keeps size() - 1 from wrapping. A short reply is accepted but a longer
  // one is not: with 100 asked, a body of 101 bytes passes and one of 102 fails.
  if (static_cast<std::int64_t>(body.size() - 1) > asked) return std::nullopt;
  return kessa::Bytes(body.begin() + 1, body.end());
}

}  // namespace varnex::helper
