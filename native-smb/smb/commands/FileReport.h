// How the server reports a file of the contract to SMB clients: its attributes, sizes and four
// times, shared by CREATE and the information and directory queries. Stateless.
#pragma once

#include <cstdint>
#include <optional>

#include "native-smb/interface/Stat.h"
#include "platform/Bytes.h"

namespace smb {

class FileReport {
 public:
  // File attributes; on the wire, never change.
  static constexpr std::uint32_t kReadOnly = 0x01;
  static constexpr std::uint32_t kDirectory = 0x10;
  static constexpr std::uint32_t kArchive = 0x20;
  static constexpr std::uint32_t kNormal = 0x80;

  // DIRECTORY for a folder, else ARCHIVE; READONLY added when the tree is read-only or the mode
  // has none of the write bits. No other attribute is ever reported.
  static std::uint32_t attributesOf(const served::Stat& stat, bool treeReadOnly);

  // 0 for a folder, else the size.
  static std::uint64_t sizeOf(const served::Stat& stat);

  // `size` rounded up to a multiple of 4096.
  static std::uint64_t allocationOf(std::uint64_t size);

  // Appends creation, last-access, last-write and change time as four equal FILETIMEs: the
  // stat's modification time, or now when there is no stat or it has none.
  static void appendTimes(kessa::Bytes& out, const std::optional<served::Stat>& stat);
};

}  // namespace smb
