#include "native-smb/smb/ShareHandles.h"

#include <utility>

#include "native-smb/smb/OpenFile.h"
#include "native-smb/smb/SmbPath.h"

namespace smb {

ShareHandles::Registration& ShareHandles::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    if (handles_ != nullptr) handles_->remove(*handle_);
    handles_ = std::exchange(other.handles_, nullptr);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

ShareHandles::Registration::~Registration() {
  if (handles_ != nullptr) handles_->remove(*handle_);
}

ShareHandles::Registration ShareHandles::add(OpenFile& handle) {
  kessa::MutexLock lock(mu_);
  handles_.insert(&handle);
  return Registration(*this, handle);
}

void ShareHandles::remove(OpenFile& handle) {
  kessa::MutexLock lock(mu_);
  handles_.erase(&handle);
}

void ShareHandles::move(const std::string& from, const std::string& to) {
  kessa::MutexLock lock(mu_);
  for (OpenFile* handle : handles_) {
    if (std::optional<std::string> moved = SmbPath::renamed(handle->path, from, to)) {
      handle->path = std::move(*moved);
    }
  }
}

}  // namespace smb
