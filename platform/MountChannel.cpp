#include "platform/MountChannel.h"

#include <fcntl.h>

namespace kessa {

void MountChannel::enlargePipe(int fd) {
  // The largest body: the kernel rounds a size up to a power of two pages, so asking for the
  // body with its 4-byte length would double the pipe for 4 bytes.
  const int wanted = static_cast<int>(kMaximumFrame);
  if (::fcntl(fd, F_SETPIPE_SZ, wanted) >= 0) return;
  for (int size = wanted / 2; size > 65536; size /= 2) {
    if (::fcntl(fd, F_SETPIPE_SZ, size) >= 0) return;
  }
}

}  // namespace kessa
