// The frame of the length-framed JSON channels (the mount channel, the local-history control
// socket): a 4-byte big-endian body length, then that many bytes of one JSON object, one frame
// after another with nothing between them. The format is described once, in
// docs/mount-frames.md ("Frame"). Each channel has its own largest body and its own failures:
// this codec reads and writes the bytes, reports what went wrong as a value, and leaves the JSON
// and the failures to the channel. Immutable after construction (safe for concurrent use); one
// reader and one writer per descriptor at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/Bytes.h"
#include "platform/FullTransfer.h"

namespace kessa {

class JsonFrame {
 public:
  // The length field. Fixed by the format: never change.
  static constexpr std::size_t kHeaderBytes = 4;

  // What reading one frame came to. After anything but kBody the channel is out of step and
  // unusable: nothing resynchronises.
  enum class Outcome {
    kBody,       // a whole frame; its body is Read::body
    kEnded,      // the input ended before the first header byte: the channel's clean end
    kCutShort,   // the input ended inside the header or the body
    kBadLength,  // a length of 0 or over maximum(): the body is neither allocated nor read
  };
  struct Read {
    Outcome outcome = Outcome::kEnded;
    Bytes body;  // empty unless kBody
  };

  // Frames of 1 to `maximum` body bytes, written as `target` needs.
  // REQUIRES: 1 <= maximum <= 2^32 - 1.
  constexpr explicit JsonFrame(std::size_t maximum,
                               WriteTarget target = WriteTarget::kAnyDescriptor)
      : maximum_(maximum), target_(target) {}

  // The header of a body of `length` bytes.
  static std::array<std::uint8_t, kHeaderBytes> header(std::uint32_t length) {
    return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  }

  // The length a header announces. REQUIRES: header.size() >= kHeaderBytes.
  static std::uint32_t lengthOf(ByteView header) {
    return (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
           (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
  }

  std::size_t maximum() const { return maximum_; }
  // True when a body of `length` bytes may travel in one frame.
  bool fits(std::size_t length) const { return length >= 1 && length <= maximum_; }

  // Reads one frame from `fd`. Throws std::system_error (what: "frame: read") when a read fails,
  // a receive time-out included.
  Read read(int fd) const;

  // As read(), into `buffer`, kept by the caller from frame to frame: it grows to the largest
  // body read so far and never shrinks, so a channel that reads mebibyte frames again and again
  // allocates and zero-fills once. On kBody `body` is the first bytes of `buffer`; it is valid
  // until the next read into the same buffer. Throws as read().
  struct View {
    Outcome outcome = Outcome::kEnded;
    ByteView body;  // empty unless kBody
  };
  View read(int fd, Bytes& buffer) const;

  // Writes `body` as one frame in gathered writes (header and body are not copied together).
  // Throws std::length_error, writing nothing, unless fits(body.size()); std::system_error
  // (what: "frame: write") when a write fails, after which the channel is unusable.
  void write(int fd, ByteView body) const;

 private:
  std::size_t maximum_;
  WriteTarget target_;
};

}  // namespace kessa
