// Moves helper frames (docs/thumbnail-helper.md) over a connected stream socket: a 4-byte
// big-endian body length, then the body. Sending never raises SIGPIPE. Sending and receiving
// wait in slices of 50 ms, so a deadline or a stop request ends them promptly, even when the
// peer stops reading or writing. Does not own the socket. One sender and one receiver at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>

#include "platform/Bytes.h"

namespace varnex::helper {

class FrameChannel {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  enum class Outcome {
    frame,     // a whole body arrived, or went
    closed,    // the peer closed or the socket failed
    timedOut,  // the deadline passed first
    stopped,   // the token asked to stop first
    tooLong,   // the announced length passes the limit
  };

  explicit FrameChannel(int socket) : socket_(socket) {}

  // Sends one frame with `body`, waiting while the peer does not read until `deadline` (no
  // limit when absent) or until `stop` asks. After any outcome but `frame` part of the frame
  // may have gone: the stream is not in step and must be dropped.
  Outcome send(kessa::ByteView body, std::optional<Deadline> deadline = {},
               std::stop_token stop = {}) const;

  // Receives one frame of at most `maxBody` bytes into `body`, waiting until `deadline` (no
  // limit when absent) or, while no byte of the frame has come, until `stop` asks; a frame once
  // begun is read to its end or the deadline. After `stopped` the stream is still in step; after
  // any other outcome but `frame` it is not and must be dropped.
  Outcome receive(kessa::Bytes& body, std::int64_t maxBody, std::optional<Deadline> deadline = {},
                  std::stop_token stop = {}) const;

 private:
  // Reads `count` bytes; `stop` is heeded only until the first byte arrives.
  Outcome readExactly(std::uint8_t* to, std::size_t count, std::optional<Deadline> deadline,
                      std::stop_token stop) const;
  // Writes all of `bytes`.
  Outcome writeAll(kessa::ByteView bytes, std::optional<Deadline> deadline,
                   const std::stop_token& stop) const;
  // Waits for `events` on the socket for one slice at the most: frame when they came, else why
  // not (timedOut, stopped, closed); `nothingYet` when the slice passed without them.
  Outcome waitFor(short events, std::optional<Deadline> deadline, const std::stop_token& stop,
                  bool& nothingYet) const;

  const int socket_;
};

}  // namespace varnex::helper
