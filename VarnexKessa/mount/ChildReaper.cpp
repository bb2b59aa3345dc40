/*
 * Collects ended children on one background thread. adopt() records a child in the mutex-guarded
 * map and then writes to an eventfd; the thread wakes, rebuilds its poll list from the map and
 * sleeps until a child ends or another arrives. Ended children are reaped, erased from the map and
 * announced to those waiting for it to empty.
 */
#include "VarnexKessa/mount/ChildReaper.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

namespace varnex {
namespace {

// True once `pid` needs no more waiting: reaped now, or no child of this process.
bool reaped(pid_t pid) {
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return true;
    if (got == 0) return false;
    if (errno != EINTR) return true;
  }
}

}  // namespace

ChildReaper::ChildReaper() : added_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Without the eventfd the thread is not started, and adopt() then only reaps children that have
  // already ended.
  if (added_.valid()) thread_.start([this](int wake) { watch(wake); });
}

void ChildReaper::adopt(pid_t pid) {
  if (reaped(pid)) return;
  // Without a thread there is no one to wait: a later adopt() or the system reaps it.
  if (!thread_.running()) return;
  // A child that ends between the check above and this call is not missed: it stays a zombie until
  // reaped, and its pidfd is readable at once.
  kessa::UniqueFd watched(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  {
    kessa::MutexLock lock(mutex_);
    children_.insert_or_assign(pid, std::move(watched));
  }
  // Written after the insertion, so the woken thread finds the new child in the map.
  const std::uint64_t one = 1;
  while (::write(added_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

std::size_t ChildReaper::waiting() const {
  kessa::MutexLock lock(mutex_);
  return children_.size();
}

bool ChildReaper::waitUntilNoneWaiting(double seconds) const {
  kessa::MutexLock lock(mutex_);
  return lock.waitUntil(reaped_, std::stop_token(),
                        std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds),
                        [&]() REQUIRES(mutex_) { return children_.empty(); });
}

ChildReaper& ChildReaper::process() {
  static ChildReaper reaper;
  return reaper;
}

void ChildReaper::watch(int wake) {
  std::vector<pollfd> descriptors;
  std::vector<pid_t> watched;
  std::vector<pid_t> unwatched;
  for (;;) {
    // Positions 0 and 1 are fixed, and the children's descriptors start at 2.
    descriptors.assign({{wake, POLLIN, 0}, {added_.get(), POLLIN, 0}});
    watched.clear();
    unwatched.clear();
    {
      // The lock covers only the copying; holding it through poll() would block adopt() while the
      // thread sleeps.
      kessa::MutexLock lock(mutex_);
      for (const auto& [pid, descriptor] : children_) {
        if (descriptor.valid()) {
          descriptors.push_back({descriptor.get(), POLLIN, 0});
          watched.push_back(pid);
        } else {
          unwatched.push_back(pid);
        }
      }
    }
    // Children without a pidfd cannot wake poll(), so their presence turns the endless wait into a
    // look every 1000 ms.
    const int timeout = unwatched.empty() ? -1 : 1000;
    if (::poll(descriptors.data(), descriptors.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      // Nothing can be watched now; look again at every child a second later.
      descriptors.resize(2);
      descriptors[0].revents = 0;
      unwatched.insert(unwatched.end(), watched.begin(), watched.end());
      ::poll(descriptors.data(), 1, 1000);
    }
    if (descriptors[0].revents != 0) return;
    if (descriptors[1].revents != 0) {
      std::uint64_t count = 0;
      // Reading sets the eventfd's count back to zero; left unread, it would make each later
      // poll() return immediately. One read covers several adoptions.
      while (::read(added_.get(), &count, sizeof count) < 0 && errno == EINTR) {
      }
    }
    // watched[0] belongs to descriptors[2], hence the offset. After a failed poll the list holds
    // two entries and this loop does nothing.
    for (std::size_t index = 0; index + 2 < descriptors.size(); ++index) {
      if (descriptors[index + 2].revents != 0) unwatched.push_back(watched[index]);
    }
    reapEnded(unwatched);
  }
}

void ChildReaper::reapEnded(const std::vector<pid_t>& pids) {
  bool any = false;
  for (const pid_t pid : pids) {
    if (!reaped(pid)) continue;
    // Locked per erased child, so the waitpid() call runs outside the lock.
    kessa::MutexLock lock(mutex_);
    children_.erase(pid);
    any = true;
  }
  if (any) reaped_.notify_all();
}

}  // namespace varnex
