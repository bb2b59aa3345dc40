/*
 * Copies one descriptor to another on a thread of its own and picks the last non-empty line out of
 * the same bytes, which lastLine() waits for and returns.
 */
#include "native-smb/mount/HostErrorRelay.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace nativemount {

HostErrorRelay::HostErrorRelay(kessa::UniqueFd from, int to)
    : from_(std::move(from)), copying_([this, to] { copy(to); }) {}

HostErrorRelay::~HostErrorRelay() { copying_.join(); }

void HostErrorRelay::copy(int to) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(from_.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Passed on first, so the host's own words reach the log even if the helper then stops.
    for (ssize_t done = 0; done < got;) {
      const ssize_t wrote = ::write(to, buffer + done, static_cast<std::size_t>(got - done));
      if (wrote < 0 && errno == EINTR) continue;
      // A failed write drops the rest of this chunk only: reading goes on, so the host does not
      // block on a full pipe and its last line is still kept.
      if (wrote <= 0) break;
      done += wrote;
    }
    kessa::MutexLock lock(mutex_);
    for (ssize_t index = 0; index < got; ++index) {
      const char byte = buffer[index];
      if (byte == '\n') {
        if (!current_.empty() && current_ != "\r") last_ = current_;
        current_.clear();
      } else if (current_.size() < kLongestLine) {
        current_.push_back(byte);
      }
    }
  }
  kessa::MutexLock lock(mutex_);
  // Text the host wrote without a final line feed counts as its last line.
  if (!current_.empty()) last_ = current_;
  done_ = true;
  ended_.notify_all();
}

std::optional<std::string> HostErrorRelay::lastLine(int milliseconds) {
  kessa::MutexLock lock(mutex_);
  lock.waitUntil(ended_, {},
                 std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds),
                 [&]() REQUIRES(mutex_) { return done_; });
  // After a timeout this is the last line completed so far.
  return last_;
}

}  // namespace nativemount
