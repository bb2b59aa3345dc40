/*
 * Keeps pointers to the handles' own path strings, so that a rename rewrites each string in place.
 * A registration takes its pointer out again when it is destroyed or assigned over.
 */
#include "native-smb/smb/ShareHandles.h"

#include <utility>

#include "native-smb/smb/SmbPath.h"

namespace smb {

ShareHandles::Registration& ShareHandles::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    if (handles_ != nullptr) handles_->remove(*path_);
    // The source is left with null pointers, so its destructor removes nothing.
    handles_ = std::exchange(other.handles_, nullptr);
    path_ = std::exchange(other.path_, nullptr);
  }
  return *this;
}

ShareHandles::Registration::~Registration() {
  if (handles_ != nullptr) handles_->remove(*path_);
}

ShareHandles::Registration ShareHandles::add(std::string& path) {
  kessa::MutexLock lock(mu_);
  paths_.insert(&path);
  return Registration(*this, path);
}

void ShareHandles::remove(std::string& path) {
  kessa::MutexLock lock(mu_);
  paths_.erase(&path);
}

void ShareHandles::move(const std::string& from, const std::string& to) {
  kessa::MutexLock lock(mu_);
  // Changing the strings leaves the set's order intact, because it sorts by address and not by
  // text.
  for (std::string* path : paths_) {
    if (std::optional<std::string> moved = SmbPath::renamed(*path, from, to)) {
      *path = std::move(*moved);
    }
  }
}

}  // namespace smb
