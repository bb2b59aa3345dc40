// The paths of the open handles of one share across every connection, so that a rename can move
// the path of every handle that names the renamed file or folder or lies below it. Without that,
// another handle's delete-on-close or change would land on the old path, which may by then name
// another file. A handle's path changes only while its share's lock is held exclusively, and is
// read only while that lock is held, exclusively or shared. Safe for concurrent use: `mu_` is held
// only while the set is read or changed.
#pragma once

#include <set>
#include <string>
#include <utility>

#include "platform/Mutex.h"

namespace smb {

class ShareHandles {
 public:
  // A handle's place in the set, from add() until it is destroyed. Move-only.
  class Registration {
   public:
    Registration() = default;
    Registration(ShareHandles& handles, std::string& path) : handles_(&handles), path_(&path) {}
    Registration(Registration&& other) noexcept { *this = std::move(other); }
    Registration& operator=(Registration&& other) noexcept;
    ~Registration();

   private:
    ShareHandles* handles_ = nullptr;
    std::string* path_ = nullptr;
  };

  ShareHandles() = default;
  ShareHandles(const ShareHandles&) = delete;
  ShareHandles& operator=(const ShareHandles&) = delete;

  // Registers the path of a handle until the returned registration is destroyed; `path` must
  // outlive it.
  Registration add(std::string& path) EXCLUDES(mu_);

  // Gives every registered handle whose path is `from`, lies below it ("from/...") or names one
  // of its streams ("from:...") the same place under `to`. The caller holds the share's lock
  // exclusively.
  void move(const std::string& from, const std::string& to) EXCLUDES(mu_);

 private:
  void remove(std::string& path) EXCLUDES(mu_);

  kessa::Mutex mu_;
  std::set<std::string*> paths_ GUARDED_BY(mu_);
};

}  // namespace smb
