// The attributes of a file, folder or named stream as a file system reports them to the SMB
// server. A plain value; immutable once made.
#pragma once

#include <cstdint>
#include <optional>

#include "native-smb/interface/FileTimePoint.h"

namespace served {

struct Stat {
  // POSIX mode layout in 16 bits: the file type in kModeTypeMask, permissions and the set-id and
  // sticky bits in the low 12 bits.
  static constexpr std::uint16_t kModeTypeMask = 0xF000;
  static constexpr std::uint16_t kModeDirectory = 0x4000;
  static constexpr std::uint16_t kModeRegular = 0x8000;
  static constexpr std::uint16_t kModeWriteBits = 0222;

  // The server's file id number; 0 means the file system knows no identity for it.
  std::uint64_t inode = 0;
  std::uint16_t mode = 0;
  std::uint64_t size = 0;
  // The bytes that hold data when fewer than `size` (a sparse file's holes hold none); absent
  // means all of them.
  std::optional<std::uint64_t> allocated;
  // Reported as all four SMB times when present; absent means the server reports "now".
  std::optional<FileTimePoint> modTime;

  // True exactly when the file type bits say folder.
  bool isDirectory() const { return (mode & kModeTypeMask) == kModeDirectory; }
};

}  // namespace served
