#include "platform/JsonFrame.h"

#include <stdexcept>
#include <utility>

namespace kessa {

JsonFrame::Read JsonFrame::read(int fd) const {
  Bytes buffer;
  const View view = read(fd, buffer);
  // A fresh buffer grows to exactly the body's length, so it is the body.
  if (view.outcome != Outcome::kBody) return {.outcome = view.outcome, .body = {}};
  return {.outcome = Outcome::kBody, .body = std::move(buffer)};
}

JsonFrame::View JsonFrame::read(int fd, Bytes& buffer) const {
  std::uint8_t head[kHeaderBytes];
  const std::size_t got = readFully(fd, head, "frame: read");
  if (got == 0) return {};
  if (got < kHeaderBytes) return {.outcome = Outcome::kCutShort, .body = {}};
  const std::uint32_t length = lengthOf(head);
  // Checked before anything is allocated: the length is the peer's word.
  if (!fits(length)) return {.outcome = Outcome::kBadLength, .body = {}};
  if (buffer.size() < length) buffer.resize(length);
  const std::span<std::uint8_t> body(buffer.data(), length);
  if (readFully(fd, body, "frame: read") < length)
    return {.outcome = Outcome::kCutShort, .body = {}};
  return {.outcome = Outcome::kBody, .body = body};
}

void JsonFrame::write(int fd, ByteView body) const {
  if (!fits(body.size())) throw std::length_error("frame: body length out of range");
  const auto head = header(static_cast<std::uint32_t>(body.size()));
  writeAll(fd, head, body, "frame: write", target_);
}

}  // namespace kessa
