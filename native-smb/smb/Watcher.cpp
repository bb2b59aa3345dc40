/*
 * Matches changed paths against one watched folder and hands the changes over through a bounded
 * queue. offer() adds a change and signals, next() blocks for the first one, and drain() takes the
 * rest without blocking.
 */
#include "native-smb/smb/Watcher.h"

#include "platform/CleanPath.h"

namespace smb {
namespace {

// Everything before the last "/", cleaned; "/" for a path directly under the root.
std::string parentOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "/";
  return kessa::cleanPath(path.substr(0, slash));
}

}  // namespace

Watcher::Watcher(std::string dir, bool tree) : dir_(std::move(dir)), tree_(tree) {}

bool Watcher::covers(std::string_view path) const {
  const std::string parent = parentOf(path);
  if (parent == dir_) return true;
  if (!tree_) return false;
  std::string_view folder = dir_;
  // The root "/" becomes empty here, so that the prefix below is "/" and not "//".
  if (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  // The closing slash on both sides keeps siblings apart: a watch of "/a" has the prefix "/a/",
  // which "/a/b/" starts with and "/ab/" does not.
  const std::string below = parent + "/";
  const std::string prefix = std::string(folder) + "/";
  return below.starts_with(prefix);
}

bool Watcher::offer(Change change) {
  {
    kessa::MutexLock lock(mu_);
    if (events_.size() >= kQueueSize) return false;
    events_.push_back(std::move(change));
  }
  arrived_.notify_all();
  return true;
}

std::optional<Change> Watcher::next(std::stop_token token) {
  kessa::MutexLock lock(mu_);
  if (!lock.wait(arrived_, token, [this]() REQUIRES(mu_) { return !events_.empty(); })) {
    return std::nullopt;
  }
  Change first = std::move(events_.front());
  events_.pop_front();
  return first;
}

std::vector<Change> Watcher::drain() {
  kessa::MutexLock lock(mu_);
  std::vector<Change> rest(std::make_move_iterator(events_.begin()),
                           std::make_move_iterator(events_.end()));
  events_.clear();
  return rest;
}

}  // namespace smb
