// The volume facts of this machine: identities from the mount table and the folder of device
// links named by volume UUID, sizes from statvfs, type names from the mount table. Immutable
// after construction; safe for concurrent use.
#pragma once

#include <filesystem>
#include <utility>

#include "platform/MountTable.h"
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
  std::optional<std::string> identity(const std::filesystem::path& path) const override;
  // statvfs: total = blocks × fragment size, free = blocks available to the user × fragment size.
  Capacity capacity(const std::filesystem::path& path) const override;
  std::optional<std::string> typeName(const std::filesystem::path& path) const override;

 private:
  // The mount-table entry of the file system holding `path`. Throws std::system_error: the
  // stat's error, or EIO when the table cannot be read or lacks the device.
  MountTable::Entry mountOf(const std::filesystem::path& path) const;

  // Constant after construction.
  const std::filesystem::path mountTable_;
  const std::filesystem::path uuidLinks_;
};

}  // namespace kessa
