#include "platform/PsiMemoryPressureSource.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/UniqueFd.h"

namespace kessa {

struct PsiMemoryPressureSource::Watch {
  UniqueFd trigger;
  Handler handler;
  double quietSeconds = 0;

  void run(int wake) const {
    bool pressured = false;
    for (;;) {
      pollfd entries[2] = {{trigger.get(), POLLPRI, 0}, {wake, POLLIN, 0}};
      const int timeout = pressured ? static_cast<int>(quietSeconds * 1000) : -1;
      const int ready = ::poll(entries, 2, timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (entries[1].revents != 0) return;
      if (ready == 0) {
        pressured = false;
        handler(Level::normal);
        continue;
      }
      // POLLERR: the trigger is gone (its cgroup went away); nothing more will come.
      if ((entries[0].revents & (POLLERR | POLLNVAL)) != 0) return;
      if ((entries[0].revents & POLLPRI) != 0 && !pressured) {
        pressured = true;
        handler(Level::warning);
      }
    }
  }
};

PsiMemoryPressureSource::PsiMemoryPressureSource(std::filesystem::path path, double quietSeconds)
    : path_(std::move(path)), quietSeconds_(quietSeconds) {}

void PsiMemoryPressureSource::start(Handler handler) {
  auto watch = std::make_shared<Watch>();
  watch->trigger = UniqueFd(::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (!watch->trigger.valid()) return;
  // The kernel takes the trigger text with its terminating NUL.
  if (::write(watch->trigger.get(), kTrigger, std::strlen(kTrigger) + 1) < 0) return;
  watch->handler = std::move(handler);
  watch->quietSeconds = quietSeconds_;
  watcher_.start([watch](int wake) { watch->run(wake); });
}

// The interface's factory lives with the one source it makes, so the interface names none.
std::unique_ptr<MemoryPressureSource> MemoryPressureSource::system() {
  return std::make_unique<PsiMemoryPressureSource>();
}

}  // namespace kessa
