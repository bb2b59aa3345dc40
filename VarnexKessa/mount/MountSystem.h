// The mount controller's questions to the system: the mount table, the row at a path, whether an
// SMB mount is the one the drive's own helper session made, whether that session still runs, and
// the combined answer whether a drive is mounted. Nothing is remembered: each answer reads the
// table (one read of the mountinfo file, no stat of any mount point) and the private folder anew,
// so it is only as fresh as the call. Every failure to read, open, check, parse or lock is a
// negative answer; nothing throws. Immutable after construction; safe for concurrent use.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "VarnexKessa/app/AppInfo.h"
#include "VarnexKessa/mount/MountInfo.h"
#include "platform/PrivateFiles.h"
#include "platform/ProcessStatus.h"

namespace varnex {

struct NativeSessionRecord;

class MountSystem {
 public:
  // Bounds of what is read: the table, and the session record (one byte less than 16 KiB).
  static constexpr std::size_t kMaximumTable = 16 << 20;
  static constexpr std::int64_t kMaximumSessionRecord = 16383;

  // Reads the table from `table` (the process's mountinfo, or a test's file in its form), the
  // private folders through `files`, which must outlive the value, and the processes from
  // `processes` (/proc, or a test's folder in its form).
  explicit MountSystem(std::filesystem::path table = "/proc/self/mountinfo",
                       kessa::PrivateFiles files = kessa::PrivateFiles(),
                       std::filesystem::path processes = kessa::ProcessStatus::kProcesses)
      : table_(std::move(table)), files_(files), processes_(std::move(processes)) {}

  const std::filesystem::path& tableFile() const { return table_; }

  // Every mount, in table order, through MountKinds; empty when the table cannot be read.
  std::vector<MountInfo> mountTable() const;
  // The first row whose path is exactly `path` (no link resolved, no case folded, no trailing
  // slash forgiven); none when there is none.
  std::optional<MountInfo> mountInfo(const std::string& path) const;

  // True when the helper session record of `resource` proves that the SMB mount at `path` with
  // `source` is that session's: the record is a regular file of the user with no group or other
  // bits, 1 to 16,383 bytes, opened without following a link; it names the drive of the folder
  // (a drive identity), the target `path`, a port of 1 to 65,535 and a pid of at least 1, the user
  // "kessa" or "kessa-" and 32 lowercase hexadecimal digits, a share without "/" or "\"; and the
  // source is //<that user>@127.0.0.1:<that port>/<that share, percent-encoded> with no password,
  // query or fragment. False without a folder.
  bool ownedNativeMount(const std::string& path, const std::string& source,
                        const std::optional<std::filesystem::path>& resource) const;
  // True while another holder has the session lock native-session.lock of `resource`: a regular
  // file of the user with no group or other bits, opened without following a link and never
  // created; the probe's own lock is released before it returns. Not while the session is
  // stranded (below): that helper serves nothing.
  bool nativeSessionIsRunning(const std::optional<std::filesystem::path>& resource) const;
  // True while the session lock of `resource` is held and the helper its session record names is
  // a zombie (its main thread ended): a killed helper one of whose threads the kernel holds behind
  // a program's call into its FUSE mount. That thread keeps the lock and the mount's connection
  // until the connection is aborted; a helper that is gone holds no lock, so a lock held after it
  // is another helper's (one starting) and no stranded session.
  bool nativeSessionIsStranded(const std::optional<std::filesystem::path>& resource) const;
  // Whether the drive of `resource` is mounted at `path`: an extension mount there is when its
  // source is `resource` (the folder the extension is handed), a helper mount when it is the
  // drive's own and its session still runs; anything else is not, and nothing without a folder.
  bool isMounted(const std::string& path,
                 const std::optional<std::filesystem::path>& resource) const;

  // isMounted() answered from `table`, a snapshot already read, for a sweep over many drives.
  bool isMountedIn(const std::vector<MountInfo>& table, const std::string& path,
                   const std::optional<std::filesystem::path>& resource) const;

  // The same questions of a table already read, for a sweep that takes one snapshot.
  static std::optional<MountInfo> find(const std::vector<MountInfo>& table,
                                       const std::string& path);

  // True for an extension mount (any letter case) whose source is the private folder `resource`:
  // the proof an extension mount gives of its drive.
  static bool extensionMountOf(const MountInfo& info,
                               const std::optional<std::filesystem::path>& resource);

  // True when `<helpers>/VarnexNativeMount` is an executable regular file: the mount start's
  // choice of the helper as the transport.
  static bool helperIsExecutable(const std::filesystem::path& helpers);
  // The readiness check's choice: app.json's transport "native-smb", else the helper's presence.
  static bool usesNativeHelpers(const AppInfo& info, const std::filesystem::path& helpers);

 private:
  enum class Session { free, running, stranded };
  // The state of the session lock of `resource` (free when it cannot be verified); the pid of
  // `record`, the folder's session record (read anew when none is given), tells a stranded one.
  Session session(const std::optional<std::filesystem::path>& resource,
                  const NativeSessionRecord* record = nullptr) const;
  // Whether the row `info` at `path` is the drive's own live mount.
  bool proves(const std::optional<MountInfo>& info, const std::string& path,
              const std::optional<std::filesystem::path>& resource) const;

  const std::filesystem::path table_;
  const kessa::PrivateFiles files_;
  const std::filesystem::path processes_;
};

}  // namespace varnex
