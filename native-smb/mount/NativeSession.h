// The mount helper's ownership of one system mount of its share: the checks of the private
// folder and the mount target, the exclusive native-session.lock that keeps a second helper off
// the drive, the generated user and share name, the record native-session.json the app reads to
// recognise the mount, the choice of transport (MountTransport), the kernel's SMB mount
// (mount.cifs, the password typed on its terminal) or the FUSE mount its caller makes, the test
// whether the target still holds this mount, the release of a dead FUSE mount a killed helper
// of the same private folder left (its connection aborted first when a program's call in the
// mount keeps the killed helper from ending), and the unmount (docs/native-session.md). One
// thread at a time, except mounted(), which only reads the mount table and may run beside
// anything.
//
// prepared (lock held, a dead own FUSE mount detached) --mount()--> record written
//   --> mount program run, or the caller's FUSE mount made --> mounted (checked)
//   --close()--> unmounted, record removed, lock released. close() also ends every failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "native-smb/mount/MountTransport.h"
#include "platform/FileLock.h"
#include "platform/FuseConnection.h"
#include "platform/MountTable.h"
#include "platform/ProcessStatus.h"

namespace nativemount {

// The outside programs and the mount table a session uses; tests put fakes here.
struct SystemMount {
  std::string mountProgram = "/sbin/mount.cifs";
  std::string unmountProgram = "/bin/umount";
  std::filesystem::path mountTable = "/proc/self/mountinfo";
  // The kernel's list of file-system types, which says whether it has the SMB client.
  std::filesystem::path filesystems = "/proc/filesystems";
  // Unmounts a FUSE mount as an ordinary user may ("-u", and "-z" for a lazy detach).
  std::string fuseUnmountProgram = "/bin/fusermount3";
  // The kernel's FUSE connections, each a folder named by its mount's device number with an
  // "abort" file.
  std::filesystem::path fuseConnections = kessa::FuseConnection::kConnections;
  // The processes, as /proc shows them.
  std::filesystem::path processes = kessa::ProcessStatus::kProcesses;
};

class NativeSession {
 public:
  // Upper bounds on the outside programs, in seconds.
  static constexpr double kMountSeconds = 30;
  static constexpr double kUnmountSeconds = 10;

  // Checks and locks the session of the private folder `resource` for drive `drive` at the
  // mount target `target`. Throws std::runtime_error with: "invalid native mount paths", "mount
  // directories must be private", "mount directories have another owner", "this drive is
  // already mounted at <target>" (another helper holds the lock and its record names its live
  // process) or else "native drive is already starting or stopping", "mount.json cannot be
  // read (<why>).", "mount.json is not a JSON object." or "mount.json's "name" is not a text."
  // (each followed by what mends it), "mount location is already in use" (unless the mount
  // there is this folder's own FUSE mount left by a helper that is gone, which is detached
  // lazily first; a helper whose main thread has ended while a thread of it still holds the
  // lock, as one does that the kernel keeps waiting behind a call in the mount, counts as gone
  // once its mount's connection is aborted and the lock comes free within kUnmountSeconds), "mount
  // location must be a private directory", "mount location has another owner", "mount location is
  // not empty"; std::system_error for the system's own failures. Nothing is held after a failure.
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
  MountTransport::Kind transport() const { return transport_; }
  // The FUSE mount's source, "//<user>@127.0.0.1:<port>/<share>" with the share percent-encoded
  // as a URL path segment; the port is 0 before mount().
  std::string fuseSource() const;

  // The FUSE mount's type: "fuse." and this subtype. Seen by the app: never change.
  static constexpr const char* kFuseSubtype = "kessa";

  // Called by mount() for the FUSE transport with the source to mount: mounts the share at
  // target() (or throws).
  using FuseMounter = std::function<void(const std::string& source)>;

  // Writes native-session.json (mode 0600, sorted keys, the transport named) and mounts the
  // share served on 127.0.0.1:`port` at the target: through the mount program, typing
  // `credential` at its password prompt, or through `mountFuse`. Throws std::runtime_error
  // "system mount failed (exit N)" (N = -1 after a signal or the time limit) or "the system did
  // not register the expected private mount"; what `mountFuse` throws; std::system_error for
  // the system's own failures.
  void mount(std::uint16_t port, const std::string& credential, const FuseMounter& mountFuse);

  // True when the mount table shows this session's mount at the target. Throws
  // std::system_error when the table cannot be read.
  bool mounted() const;
  // True, at the target, for a row of the kernel's SMB client mounting this session's share
  // from 127.0.0.1 as this session's user on this session's port, or for a FUSE row of type
  // "fuse.kessa" from fuseSource() mounted by this process's user.
  bool owns(const kessa::MountTable::Entry& row) const;

  // Unmounts the target when it holds this session's mount (fusermount3 -u -z for FUSE, a lazy
  // detach, so open files do not keep it). Never fails.
  void unmount();

  // Unmounts when mounted, removes native-session.json once the mount is gone, releases the
  // lock. Never fails; later calls do nothing.
  void close();

 private:
  NativeSession(std::string resource, std::string drive, std::filesystem::path target,
                SystemMount system, kessa::FileLock lock);

  // Detaches `row`, at the target, when the session record proves it the FUSE mount of this
  // private folder's last helper (whose lock this session now holds) and removes that record.
  // False, with nothing done, when it is anything else.
  bool releasedStaleFuse(const kessa::MountTable::Entry& row);
  // The lock of `resource`, held by a helper whose main thread has ended: its FUSE mount's
  // connection aborted, so that the kernel lets its last threads end, and the lock taken once
  // they did. None when the holder is alive, or the lock stays taken for kUnmountSeconds.
  static std::optional<kessa::FileLock> lockAfterDeadHelper(const std::filesystem::path& resource,
                                                            const SystemMount& system);

  const std::filesystem::path resource_;
  const std::string drive_;
  const std::filesystem::path target_;
  const SystemMount system_;
  MountTransport::Kind transport_ = MountTransport::Kind::fuse;
  std::string username_;
  std::string share_;
  std::uint16_t port_ = 0;
  std::optional<kessa::FileLock> lock_;
};

}  // namespace nativemount
