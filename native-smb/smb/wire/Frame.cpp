/*
 * Moves whole SMB messages over a stream socket, where one call may transfer only part of a frame.
 * Reading takes the four-byte prefix, checks the announced length, then collects the body; every
 * read waits through awaitReadable first. The deadline is a fixed point in time, so it bounds the
 * whole frame, not each read. Writing has no deadline and loops until prefix and body are out.
 */
#include "native-smb/smb/wire/Frame.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "native-smb/smb/wire/ProtocolError.h"

namespace smb {

namespace {

// Waits until `fd` is readable or the deadline passes (then ProtocolError).
void awaitReadable(int fd, const Deadline& deadline) {
  if (!deadline) return;
  for (;;) {
    // Recomputed on each pass, so a wait cut short by a signal does not extend the deadline. The
    // cast rounds down: with less than a millisecond left, the time counts as up.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw ProtocolError("smb: the client did not sign in in time");
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    // A hang-up or socket error also makes poll return a positive count; the recv that follows
    // then reports it. A count of 0 goes round again and ends at the deadline check.
    if (ready > 0) return;
    if (ready < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category());
  }
}

// Reads up to `length` bytes into `into`; 0 only at the end of the stream.
std::size_t readSome(int fd, std::uint8_t* into, std::size_t length, const Deadline& deadline) {
  for (;;) {
    awaitReadable(fd, deadline);
    const ssize_t got = ::recv(fd, into, length, 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "smb: read");
  }
}

// Fills `into` completely; false when the stream ended before the first byte.
bool readExactly(int fd, std::uint8_t* into, std::size_t length, const Deadline& deadline) {
  std::size_t done = 0;
  while (done < length) {
    const std::size_t got = readSome(fd, into + done, length - done, deadline);
    if (got == 0) {
      // A stream ending between frames is a normal close; after some bytes have arrived, it is a
      // cut frame.
      if (done == 0) return false;
      throw ProtocolError("smb: the connection closed in the middle of a frame");
    }
    done += got;
  }
  return true;
}

}  // namespace

std::size_t frameLengthOf(kessa::ByteView prefix) {
  if (prefix[0] != 0) {
    char text[8];
    std::snprintf(text, sizeof text, "%#02x", prefix[0]);
    throw ProtocolError(std::string("smb: session message type ") + text +
                        " is not a session message");
  }
  // Big-endian: the prefix 00 01 02 03 gives 65536 + 512 + 3 = 66051.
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
  if (!readExactly(fd, prefix, sizeof prefix, deadline)) return std::nullopt;
  const std::size_t length = frameLengthOf(prefix);
  kessa::Bytes message(std::min(length, kFrameFirstRead));
  std::size_t done = 0;
  while (done < length) {
    // Grows only when the buffer is full and never past `length`, so a finished message has
    // exactly the announced size. For 200000 bytes the sizes are 65536, 131072, 200000.
    if (done == message.size()) message.resize(std::min(length, message.size() * 2));
    const std::size_t got = readSome(fd, message.data() + done, message.size() - done, deadline);
    // Once the prefix has been read, an end of stream is an error even if no body byte came.
    if (got == 0) throw ProtocolError("smb: the connection closed in the middle of a frame");
    done += got;
  }
  return message;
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
  std::size_t done = 0;
  const std::size_t total = sizeof prefix + length;
  while (done < total) {
    // Rebuilt on each pass from `done`, which counts prefix and body together. After 2 bytes sent,
    // the rest of the prefix and the whole body remain; after 10, the body from its byte 6.
    // Gathering both parts in one call avoids copying the message behind its prefix.
    iovec parts[2];
    int count = 0;
    if (done < sizeof prefix) {
      parts[count++] = {prefix + done, sizeof prefix - done};
      // iovec has no const pointer, hence the cast; sendmsg only reads the bytes.
      parts[count++] = {const_cast<std::uint8_t*>(message.data()), length};
    } else {
      parts[count++] = {const_cast<std::uint8_t*>(message.data()) + (done - sizeof prefix),
                        total - done};
    }
    msghdr header{};
    header.msg_iov = parts;
    header.msg_iovlen = static_cast<std::size_t>(count);
    const ssize_t sent = ::sendmsg(fd, &header, MSG_NOSIGNAL);
    if (sent < 0) {
      // An interrupted call has sent nothing, so `done` stands and the same parts are tried again.
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "smb: write");
    }
    done += static_cast<std::size_t>(sent);
  }
}

}  // namespace smb
