#include "KessaCore/drive/MountFrame.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "KessaCore/records/KessaFailure.h"
#include "platform/GatheredWrite.h"

namespace kessa {

namespace {

constexpr std::size_t kHeaderLength = 4;

// Fills `into` from `fd`; answers how many bytes arrived before the input ended.
std::size_t readFully(int fd, std::uint8_t* into, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::read(fd, into + done, length - done);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "mount frame: read");
    }
    done += static_cast<std::size_t>(got);
  }
  return done;
}

KessaFailure invalidFrame() { return KessaFailure(KessaFailure::kInvalidInput, "Invalid frame."); }

KessaFailure truncatedFrame() {
  return KessaFailure(KessaFailure::kInternal, "Truncated mount frame.");
}

}  // namespace

std::optional<Bytes> readMountFrame(int fd) {
  std::uint8_t header[kHeaderLength];
  const std::size_t got = readFully(fd, header, kHeaderLength);
  if (got == 0) return std::nullopt;
  if (got < kHeaderLength) throw truncatedFrame();
  const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                               (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
  if (length == 0 || length > kMountMaximumFrame) throw invalidFrame();
  Bytes body(length);
  if (readFully(fd, body.data(), body.size()) < body.size()) throw truncatedFrame();
  return body;
}

void writeMountFrame(int fd, ByteView body) {
  if (body.empty() || body.size() > kMountMaximumFrame) throw invalidFrame();
  const auto length = static_cast<std::uint32_t>(body.size());
  std::uint8_t header[kHeaderLength] = {
      static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
      static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  writeGathered(fd, header, body, "mount frame: write");
}

}  // namespace kessa
