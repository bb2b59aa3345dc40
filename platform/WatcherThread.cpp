#include "platform/WatcherThread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <latch>
#include <system_error>

namespace kessa {

struct WatcherThread::Shared {
  UniqueFd wake;  // an eventfd; a write tells the loop to end
  // Counted down once start() has set the watcher's members, which the loop's first handler may
  // reach by destroying the watcher.
  std::latch started{1};
};

WatcherThread::~WatcherThread() {
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  while (::write(shared_->wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

bool WatcherThread::start(Loop loop) {
  auto shared = std::make_shared<Shared>();
  shared->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC));
  if (!shared->wake.valid()) return false;
  try {
    thread_ = std::thread([shared, loop = std::move(loop)] {
      shared->started.wait();
      loop(shared->wake.get());
    });
  } catch (const std::system_error&) {
    return false;
  }
  shared_ = shared;
  // The last use of this object here: from now on the loop may destroy it.
  shared->started.count_down();
  return true;
}

}  // namespace kessa
