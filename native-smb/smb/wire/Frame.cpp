#include "native-smb/smb/wire/Frame.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <system_error>

#include "native-smb/smb/wire/ProtocolError.h"
#include "platform/FullTransfer.h"

namespace smb {

namespace {

// Fills `into` as far as the stream goes and returns how much arrived: less only at its end. The
// deadline passing is the client's failure, not the socket's.
std::size_t readUntilFull(int fd, std::span<std::uint8_t> into, const Deadline& deadline) {
  try {
    return kessa::readFully(fd, into, "smb: read", deadline);
  } catch (const std::system_error& error) {
    if (error.code() == std::errc::timed_out) {
      throw ProtocolError("smb: the client did not sign in in time");
    }
    throw;
  }
}

void throwCutShort() { throw ProtocolError("smb: the connection closed in the middle of a frame"); }

}  // namespace

std::size_t frameLengthOf(kessa::ByteView prefix) {
  if (prefix[0] != 0) {
    char text[8];
    std::snprintf(text, sizeof text, "%#02x", prefix[0]);
    throw ProtocolError(std::string("smb: session message type ") + text +
                        " is not a session message");
  }
  const std::size_t length =
      (std::size_t{prefix[1]} << 16) | (std::size_t{prefix[2]} << 8) | std::size_t{prefix[3]};
  if (length == 0) throw ProtocolError("smb: empty message");
  if (length > kMaxMessageLength) {
    throw ProtocolError("smb: message of " + std::to_string(length) +
                        " bytes is larger than the 8388608-byte limit");
  }
  return length;
}

std::optional<kessa::Bytes> readFrame(int fd, Deadline deadline) {
  std::uint8_t prefix[4];
  const std::size_t announced = readUntilFull(fd, prefix, deadline);
  if (announced == 0) return std::nullopt;
  if (announced < sizeof prefix) throwCutShort();
  const std::size_t length = frameLengthOf(prefix);
  kessa::Bytes message(std::min(length, kFrameFirstRead));
  std::size_t done = 0;
  for (;;) {
    const std::span<std::uint8_t> rest(message.data() + done, message.size() - done);
    if (readUntilFull(fd, rest, deadline) < rest.size()) throwCutShort();
    done = message.size();
    if (done == length) return message;
    message.resize(std::min(length, message.size() * 2));
  }
}

void writeFrame(int fd, kessa::ByteView message) {
  if (message.size() >= kMaxFrameLength) {
    throw ProtocolError("smb: message of " + std::to_string(message.size()) +
                        " bytes does not fit a three-byte length");
  }
  const std::size_t length = message.size();
  std::uint8_t prefix[4] = {0, static_cast<std::uint8_t>(length >> 16),
                            static_cast<std::uint8_t>(length >> 8),
                            static_cast<std::uint8_t>(length)};
  kessa::writeAll(fd, kessa::ByteView(prefix, sizeof prefix), message, "smb: write",
                  kessa::WriteTarget::kSocket);
}

}  // namespace smb
