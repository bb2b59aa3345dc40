/*
 * Loops around read, writev and sendmsg until the whole buffer has moved, the input ends or a call
 * fails. A running byte count tells each pass where to go on, and an interrupted call is simply
 * repeated. Reading under a deadline polls before each read.
 */
#include "platform/FullTransfer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace kessa {

namespace {

// Waits until `fd` has input (or its end) or `deadline` passes.
void awaitInput(int fd, std::chrono::steady_clock::time_point deadline, const char* what) {
  for (;;) {
    // Worked out anew on each pass, so interruptions do not extend the deadline. Rounding up makes
    // a remaining 0.3 ms a wait of 1 ms, not a time-out too early.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::system_error(ETIMEDOUT, std::generic_category(), what);
    pollfd entry{fd, POLLIN, 0};
    // The cap keeps the cast within int; a poll that ends at the cap returns 0 and the loop goes
    // round again.
    const int ready =
        ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
    // Hang-ups and errors count as ready too; the read that follows reports them.
    if (ready > 0) return;
    if (ready < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), what);
  }
}

}  // namespace

std::size_t readFully(int fd, std::span<std::uint8_t> into, const char* what,
                      std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::size_t done = 0;
  while (done < into.size()) {
    if (deadline) awaitInput(fd, *deadline, what);
    const ssize_t got = ::read(fd, into.data() + done, into.size() - done);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), what);
    }
    done += static_cast<std::size_t>(got);
  }
  return done;
}

void writeAll(int fd, ByteView head, ByteView body, const char* what, WriteTarget target) {
  const std::size_t total = head.size() + body.size();
  std::size_t done = 0;
  while (done < total) {
    iovec parts[2];
    std::size_t count = 0;
    if (done < head.size()) {
      // iovec has no const form; the cast is sound because writing only reads the bytes.
      parts[count++] = {const_cast<std::uint8_t*>(head.data()) + done, head.size() - done};
    }
    // With a head of 8 bytes, a body of 100 and 30 written, 22 body bytes are out and one part of
    // 78 remains.
    const std::size_t sent = done < head.size() ? 0 : done - head.size();
    if (sent < body.size()) {
      parts[count++] = {const_cast<std::uint8_t*>(body.data()) + sent, body.size() - sent};
    }
    ssize_t wrote = 0;
    if (target == WriteTarget::kSocket) {
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = count;
      wrote = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    } else {
      wrote = ::writev(fd, parts, static_cast<int>(count));
    }
    if (wrote < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), what);
    }
    done += static_cast<std::size_t>(wrote);
  }
}

}  // namespace kessa
