// The frame of the mount channel between the mount helper and its journal host, both
// directions: a 4-byte big-endian body length (1 to kMountMaximumFrame), then that many bytes of
// one JSON object (docs/mount-frames.md). Stateless; one reader and one writer per pipe at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/Bytes.h"

namespace kessa {

// The largest body of one frame, request or reply. Fixed by the protocol: never change.
inline constexpr std::size_t kMountMaximumFrame = 4194304;
// The largest data of one read or one write. Fixed by the protocol: never change.
inline constexpr std::int64_t kMountMaximumIO = 1048576;

// Reads one frame's body from `fd`, continuing short reads. Returns none when the input ends
// before the first header byte (the channel's clean end). Throws KessaFailure 400 "Invalid
// frame." for a length of 0 or over kMountMaximumFrame (the body is not read), KessaFailure 500
// "Truncated mount frame." when the input ends inside the header or the body, and
// std::system_error when reading fails. After any failure the channel is unusable.
std::optional<Bytes> readMountFrame(int fd);

// Writes `body` as one frame, continuing short writes. Throws KessaFailure 400 "Invalid frame."
// for a body that is empty or over kMountMaximumFrame (nothing is written), and
// std::system_error when writing fails.
void writeMountFrame(int fd, ByteView body);

}  // namespace kessa
