// The mount helper's ownership of one system mount of its share: the checks of the private
// folder and the mount target, the exclusive native-session.lock that keeps a second helper off
// the drive, the generated user and share name, the record native-session.json the app reads to
// recognise the mount, the kernel's SMB mount (mount.cifs, the password typed on its terminal),
// the test whether the target still holds this mount, and the unmount. One thread at a time,
// except mounted(), which only reads the mount table and may run beside anything.
//
// prepared (lock held) --mount()--> record written --> mount program run --> mounted (checked)
//   --close()--> unmounted, record removed, lock released. close() also ends every failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/FileLock.h"
#include "platform/MountTable.h"

namespace nativemount {

// The outside programs and the mount table a session uses; tests put fakes here.
struct SystemMount {
  std::string mountProgram = "/sbin/mount.cifs";
  std::string unmountProgram = "/bin/umount";
  std::filesystem::path mountTable = "/proc/self/mountinfo";
};

class NativeSession {
 public:
  // Upper bounds on the outside programs, in seconds.
  static constexpr double kMountSeconds = 30;
  static constexpr double kUnmountSeconds = 10;

  // Checks and locks the session of the private folder `resource` for drive `drive` at the
  // mount target `target`. Throws std::runtime_error with: "invalid native mount paths", "mount
  // directories must be private", "mount directories have another owner", "native drive is
  // already starting or stopping", "invalid mount configuration", "mount location is already in
  // use", "mount location must be a private directory", "mount location has another owner",
  // "mount location is not empty"; std::system_error for the system's own failures. Nothing is
  // held after a failure.
  static std::unique_ptr<NativeSession> prepare(const std::string& resource,
                                                const std::string& drive, const std::string& target,
                                                SystemMount system = {});
  // close().
  ~NativeSession();
  NativeSession(const NativeSession&) = delete;
  NativeSession& operator=(const NativeSession&) = delete;

  const std::string& username() const { return username_; }
  const std::string& share() const { return share_; }
  // The target with its parent folder resolved through symbolic links.
  const std::filesystem::path& target() const { return target_; }

  // Writes native-session.json (mode 0600, sorted keys) and mounts the share served on
  // 127.0.0.1:`port` at the target, typing `credential` at the mount program's password
  // prompt. Throws std::runtime_error "mount failed (exit N)" (N = -1 after a signal or the
  // time limit) or "the system did not register the expected private mount";
  // std::system_error for the system's own failures.
  void mount(std::uint16_t port, const std::string& credential);

  // True when the mount table shows this session's mount at the target. Throws
  // std::system_error when the table cannot be read.
  bool mounted() const;
  // True for a row of the kernel's SMB client mounting this session's share from 127.0.0.1 as
  // this session's user on this session's port, at the target.
  bool owns(const kessa::MountTable::Entry& row) const;

  // Unmounts when mounted, removes native-session.json once the mount is gone, releases the
  // lock. Never fails; later calls do nothing.
  void close();

 private:
  NativeSession(std::string resource, std::string drive, std::filesystem::path target,
                SystemMount system, kessa::FileLock lock);

  const std::filesystem::path resource_;
  const std::string drive_;
  const std::filesystem::path target_;
  const SystemMount system_;
  std::string username_;
  std::string share_;
  std::uint16_t port_ = 0;
  std::optional<kessa::FileLock> lock_;
};

}  // namespace nativemount
