#include "platform/PsiMemoryPressureSource.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/UniqueFd.h"

namespace kessa {

struct PsiMemoryPressureSource::Watch {
  UniqueFd trigger;
  UniqueFd wake;  // an eventfd; a write tells the watcher to end
  Handler handler;
  double quietSeconds = 0;

  void run() const {
    bool pressured = false;
    for (;;) {
      pollfd entries[2] = {{trigger.get(), POLLPRI, 0}, {wake.get(), POLLIN, 0}};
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

PsiMemoryPressureSource::~PsiMemoryPressureSource() {
  if (!watcher_.joinable()) return;
  const std::uint64_t one = 1;
  while (::write(watch_->wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  if (watcher_.get_id() == std::this_thread::get_id()) {
    watcher_.detach();
  } else {
    watcher_.join();
  }
}

void PsiMemoryPressureSource::start(Handler handler) {
  auto watch = std::make_shared<Watch>();
  watch->trigger = UniqueFd(::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (!watch->trigger.valid()) return;
  // The kernel takes the trigger text with its terminating NUL.
  if (::write(watch->trigger.get(), kTrigger, std::strlen(kTrigger) + 1) < 0) return;
  watch->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC));
  if (!watch->wake.valid()) return;
  watch->handler = std::move(handler);
  watch->quietSeconds = quietSeconds_;
  try {
    watcher_ = std::thread([watch] { watch->run(); });
  } catch (const std::system_error&) {
    return;
  }
  watch_ = std::move(watch);
}

}  // namespace kessa
