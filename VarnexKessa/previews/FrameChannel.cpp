/*
 * Sends and receives length-prefixed frames by alternating short waits in poll() with partial
 * socket calls. send() and receive() each handle the four length bytes first and then the body,
 * through writeAll() and readExactly(). Both loops call waitFor() before each socket call, and
 * that is where the stop token and the deadline are checked. Within these helpers Outcome::frame
 * just means "carry on" or "all bytes done".
 */
#include "VarnexKessa/previews/FrameChannel.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace varnex::helper {
namespace {

constexpr int kSliceMilliseconds = 50;

}  // namespace

FrameChannel::Outcome FrameChannel::send(kessa::ByteView body, std::optional<Deadline> deadline,
                                         std::stop_token stop) const {
  const std::uint32_t length = static_cast<std::uint32_t>(body.size());
  const std::uint8_t header[4] = {
      static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
      static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  // A body of 300 bytes is announced as 00 00 01 2C. An empty body is a frame of these four bytes
  // alone.
  if (Outcome sent = writeAll(kessa::ByteView(header, 4), deadline, stop); sent != Outcome::frame) {
    return sent;
  }
  return writeAll(body, deadline, stop);
}

FrameChannel::Outcome FrameChannel::receive(kessa::Bytes& body, std::int64_t maxBody,
                                            std::optional<Deadline> deadline,
                                            std::stop_token stop) const {
  std::uint8_t header[4];
  if (Outcome got = readExactly(header, 4, deadline, stop); got != Outcome::frame) return got;
  const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                               (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
  // Checked before the resize, so the announced length alone cannot cause an allocation above the
  // limit.
  if (length > maxBody) return Outcome::tooLong;
  body.resize(length);
  // The empty token keeps a stop from leaving a body half read, which would put the next receive
  // in the middle of it.
  return readExactly(body.data(), length, deadline, {});
}

FrameChannel::Outcome FrameChannel::waitFor(short events, std::optional<Deadline> deadline,
                                            const std::stop_token& stop, bool& nothingYet) const {
  nothingYet = false;
  if (stop.stop_requested()) return Outcome::stopped;
  int wait = -1;
  if (deadline) {
    // The cast cuts off fractions, so with less than a millisecond left the wait already counts as
    // timed out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Outcome::timedOut;
    wait = static_cast<int>(std::min<std::int64_t>(left.count(), kSliceMilliseconds));
  }
  // Without a deadline, poll() would wait with no limit (-1) and not notice a stop; a token that
  // can still ask for one brings the slice back.
  if (stop.stop_possible()) wait = wait < 0 ? kSliceMilliseconds : wait;
  pollfd ready{socket_, events, 0};
  const int polled = ::poll(&ready, 1, wait);
  if (polled < 0 && errno != EINTR) return Outcome::closed;
  // An interrupted poll() counts as an empty slice, so the caller loops and checks the stop and
  // the deadline again. A hang-up or socket error also makes poll() return above 0, and the send
  // or recv that follows then reports it.
  nothingYet = polled <= 0;
  return Outcome::frame;
}

FrameChannel::Outcome FrameChannel::writeAll(kessa::ByteView bytes,
                                             std::optional<Deadline> deadline,
                                             const std::stop_token& stop) const {
  while (!bytes.empty()) {
    bool nothingYet = false;
    if (Outcome ready = waitFor(POLLOUT, deadline, stop, nothingYet); ready != Outcome::frame) {
      return ready;
    }
    if (nothingYet) continue;
    // Never more than the socket takes now: a peer that stops reading cannot hold this call.
    const ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (sent <= 0) return Outcome::closed;
    bytes = bytes.subspan(static_cast<std::size_t>(sent));
  }
  return Outcome::frame;
}

FrameChannel::Outcome FrameChannel::readExactly(std::uint8_t* to, std::size_t count,
                                                std::optional<Deadline> deadline,
                                                std::stop_token stop) const {
  std::size_t got = 0;
  while (got < count) {
    bool nothingYet = false;
    if (Outcome ready = waitFor(POLLIN, deadline, stop, nothingYet); ready != Outcome::frame) {
      return ready;
    }
    if (nothingYet) continue;
    const ssize_t read = ::recv(socket_, to + got, count - got, 0);
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) return Outcome::closed;
    got += static_cast<std::size_t>(read);
    // Dropping the token also ends the slicing for it: later waits are bounded by the deadline
    // alone.
    stop = {};
  }
  return Outcome::frame;
}

}  // namespace varnex::helper
