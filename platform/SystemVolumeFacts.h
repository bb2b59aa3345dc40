// The volume facts of this machine: identities from the mount table and the folder of device
// links named by volume UUID, sizes from statvfs, type names from the mount table. An identity is
// worked out once per mount and kept under the kernel's unique mount id, which no later mount
// reuses: a disk unmounted and replaced by another at the same place is a new mount and is
// looked up afresh. Safe for concurrent use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/MountTable.h"
#include "platform/Mutex.h"
#include "platform/VolumeFacts.h"

namespace kessa {

class SystemVolumeFacts final : public VolumeFacts {
 public:
  // `mountTable` is read as MountTable describes it; `uuidLinks` holds one link per volume,
  // named by its UUID and pointing at its device. Tests pass tables of their own.
  explicit SystemVolumeFacts(std::filesystem::path mountTable = "/proc/self/mountinfo",
                             std::filesystem::path uuidLinks = "/dev/disk/by-uuid")
      : mountTable_(std::move(mountTable)), uuidLinks_(std::move(uuidLinks)) {}

  // The name of the link in `uuidLinks` that leads where the source of the mount holding `path`
  // leads; none when that source is no file (tmpfs, overlay, a share) or no link leads there.
  // Kept per mount once found (where the kernel tells a unique mount id); `path` is examined at
  // every call.
  std::optional<std::string> identity(const std::filesystem::path& path) const override;
  // identity() with the mount id the caller learnt; `path` is examined only when the mount is
  // not known yet (or no id is given).
  std::optional<std::string> identityOfMount(const std::filesystem::path& path,
                                             std::optional<std::uint64_t> mount) const override;
  // statvfs: total = blocks × fragment size, free = blocks available to the user × fragment size.
  Capacity capacity(const std::filesystem::path& path) const override;
  std::optional<std::string> typeName(const std::filesystem::path& path) const override;

 private:
  // The mount-table entry of the file system holding `path`. Throws std::system_error: the
  // stat's error, or EIO when the table cannot be read or lacks the device.
  MountTable::Entry mountOf(const std::filesystem::path& path) const;

  // The identity of the mount holding `path`, from the tables.
  std::optional<std::string> lookUpIdentity(const std::filesystem::path& path) const;

  // Constant after construction.
  const std::filesystem::path mountTable_;
  const std::filesystem::path uuidLinks_;

  // Own synchronization: held only to look up or record one identity, never over file work.
  mutable Mutex mutex_;
  // Identities by unique mount id; a machine mounts few file systems in a process's life.
  mutable std::map<std::uint64_t, std::optional<std::string>> identities_ GUARDED_BY(mutex_);
};

}  // namespace kessa
