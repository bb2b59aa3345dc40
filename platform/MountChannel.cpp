#include "platform/MountChannel.h"

#include <fcntl.h>

namespace kessa {

void MountChannel::enlargePipe(int fd) {
  // A whole frame with its 4-byte length.
  const int wanted = static_cast<int>(kMaximumFrame + 4);
  if (::fcntl(fd, F_SETPIPE_SZ, wanted) >= 0) return;
  for (int size = wanted / 2; size > 65536; size /= 2) {
    if (::fcntl(fd, F_SETPIPE_SZ, size) >= 0) return;
  }
}

}  // namespace kessa
