#include "platform/MountTableWatcher.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "platform/UniqueFd.h"

namespace kessa {

MountTableWatcher::MountTableWatcher(std::filesystem::path table) : table_(std::move(table)) {}

bool MountTableWatcher::start(Handler handler) {
  // The kernel compares the table's change count with the one the open file last saw: the open
  // takes the count of now, and each poll that reports a change takes the new one.
  auto table = std::make_shared<UniqueFd>(::open(table_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!table->valid()) return false;
  return watcher_.start([table, handler = std::move(handler)](int wake) {
    for (;;) {
      // Only POLLPRI: a readable table is always readable.
      pollfd entries[2] = {{table->get(), POLLPRI, 0}, {wake, POLLIN, 0}};
      if (::poll(entries, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (entries[1].revents != 0) return;
      if ((entries[0].revents & POLLNVAL) != 0) return;
      // The kernel raises POLLERR with POLLPRI at a change.
      if ((entries[0].revents & (POLLPRI | POLLERR)) != 0) handler();
    }
  });
}

}  // namespace kessa
