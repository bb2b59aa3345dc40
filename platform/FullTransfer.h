// Reading and writing whole buffers on descriptors (pipes, sockets, files at their position),
// going on through short and interrupted calls: the one loop of each kind that channels and
// bounded file readers share. Stateless; safe for concurrent use on different descriptors.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/Bytes.h"

namespace kessa {

// Reads until `into` is full or the input ends, and returns how many bytes arrived: fewer than
// into.size() only when the input ended. With a `deadline`, each read first waits for input at
// most until then. Throws std::system_error (what: `what`) with the errno of a read that fails
// (EAGAIN when a socket's receive time-out passes), or ETIMEDOUT when the deadline passes first;
// what arrived before is in `into`, but how much of it is not told.
std::size_t readFully(int fd, std::span<std::uint8_t> into, const char* what,
                      std::optional<std::chrono::steady_clock::time_point> deadline = {});

// What writeAll writes to.
enum class WriteTarget {
  kAnyDescriptor,  // writev: pipes, files, terminals
  kSocket,         // sendmsg with MSG_NOSIGNAL: a peer that went away is EPIPE, never SIGPIPE
};

// Writes all of `head`, then all of `body`, to `fd` as gathered writes, so that a reader never
// sees a header without its body merely because the writer was slow, and the body need not be
// copied behind its header first. Throws std::system_error (what: `what`) with the errno of a
// write that fails; what was written before stays written.
void writeAll(int fd, ByteView head, ByteView body, const char* what,
              WriteTarget target = WriteTarget::kAnyDescriptor);

inline void writeAll(int fd, ByteView bytes, const char* what,
                     WriteTarget target = WriteTarget::kAnyDescriptor) {
  writeAll(fd, bytes, {}, what, target);
}

}  // namespace kessa
