// The journal host's reading and writing of mount-channel frames (platform/JsonFrame, with the
// limits of platform/MountChannel; docs/mount-frames.md), with the host's failures for a broken
// frame. Stateless; one reader and one writer per pipe at a time.
#pragma once

#include <optional>

#include "platform/Bytes.h"

namespace kessa {

// Reads one frame's body from `fd` into `buffer`, which the caller keeps from frame to frame
// (JsonFrame::read), so that a channel of mebibyte writes neither allocates nor zero-fills a new
// body each time. The body is the first bytes of `buffer`, valid until the next read into it.
// Returns none when the input ends before the first header byte (the channel's clean end).
// Throws KessaFailure 400 "Invalid frame." for a length of 0 or over
// MountChannel::kMaximumFrame (the body is not read), KessaFailure 500 "Truncated mount frame."
// when the input ends inside the header or the body, and std::system_error when reading fails.
// After any failure the channel is unusable.
std::optional<ByteView> readMountFrame(int fd, Bytes& buffer);

// Writes `body` as one frame. Throws KessaFailure 400 "Invalid frame." for a body that is empty
// or over MountChannel::kMaximumFrame (nothing is written), and std::system_error when writing
// fails.
void writeMountFrame(int fd, ByteView body);

}  // namespace kessa
