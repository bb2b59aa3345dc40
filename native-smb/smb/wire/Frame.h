// The transport framing of SMB over TCP (docs/smb-server.md), both directions: one zero byte, a
// 24-bit big-endian length, then that many bytes of SMB2 message (one message or a compound
// chain). Stateless; one reader and one writer per socket at a time (the connection serialises
// its writers).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/Bytes.h"

namespace smb {

// The largest message a client may send: larger announcements end the connection.
inline constexpr std::size_t kMaxMessageLength = 8388608;
// A body must stay below this to fit the three-byte length.
inline constexpr std::size_t kMaxFrameLength = 16777216;
// The read buffer starts this large and doubles, so a large announcement costs memory only as
// its bytes arrive.
inline constexpr std::size_t kFrameFirstRead = 65536;

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// The message length announced by a 4-byte frame prefix. Throws ProtocolError when the first
// byte is not 0 (a NetBIOS keep-alive 0x85 included), the length is 0, or it exceeds
// kMaxMessageLength.
std::size_t frameLengthOf(kessa::ByteView prefix);

// Reads one frame's message from `fd`. Returns nothing when the peer closed the connection
// before a frame began. Throws ProtocolError for a bad prefix, a frame cut short, or `deadline`
// passing first, and std::system_error when the socket fails.
std::optional<kessa::Bytes> readFrame(int fd, Deadline deadline);

// Writes `message` as one frame, continuing partial writes. Throws ProtocolError for a message
// of kMaxFrameLength bytes or more and std::system_error when the socket fails (a closed peer
// included; SIGPIPE is never raised).
void writeFrame(int fd, kessa::ByteView message);

}  // namespace smb
