/*
 * Fills a buffer from getrandom, going on after short reads and signals until the last byte is
 * written or an error is thrown.
 */
#include "platform/SecureRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace kessa {

void SecureRandom::fill(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    // A large request may come back short; the next turn asks only for the rest.
    filled += static_cast<std::size_t>(got);
  }
}

}  // namespace kessa
