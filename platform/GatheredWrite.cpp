/*
 * Sends header and body through writev, going on from the count of bytes already written until
 * both are out.
 */
#include "platform/GatheredWrite.h"

#include <sys/uio.h>

#include <cerrno>
#include <system_error>

namespace kessa {

void writeGathered(int fd, ByteView header, ByteView body, const char* what) {
  const std::size_t total = header.size() + body.size();
  std::size_t done = 0;
  while (done < total) {
    iovec parts[2];
    int count = 0;
    if (done < header.size()) {
      parts[count++] = {const_cast<std::uint8_t*>(header.data()) + done, header.size() - done};
    }
    // With a header of 8 bytes and 30 written, 22 body bytes are out.
    const std::size_t sent = done < header.size() ? 0 : done - header.size();
    // An empty body still takes an entry; its zero length adds nothing.
    parts[count++] = {const_cast<std::uint8_t*>(body.data()) + sent, body.size() - sent};
    const ssize_t wrote = ::writev(fd, parts, count);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), what);
    }
    done += static_cast<std::size_t>(wrote);
  }
}

}  // namespace kessa
