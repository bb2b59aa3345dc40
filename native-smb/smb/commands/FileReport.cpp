/*
 * Turns a served::Stat into the attribute bits, sizes and FILETIMEs of SMB replies.
 */
#include "native-smb/smb/commands/FileReport.h"

#include <chrono>

#include "native-smb/smb/wire/FileTime.h"
#include "native-smb/smb/wire/LittleEndian.h"

namespace smb {

std::uint32_t FileReport::attributesOf(const served::Stat& stat, bool treeReadOnly) {
  const std::uint32_t kind = stat.isDirectory() ? kDirectory : kArchive;
  // One write bit of any kind is enough to count as writable.
  const bool writable = !treeReadOnly && (stat.mode & served::Stat::kModeWriteBits) != 0;
  return writable ? kind : kind | kReadOnly;
}

std::uint64_t FileReport::sizeOf(const served::Stat& stat) {
  return stat.isDirectory() ? 0 : stat.size;
}

// An exact multiple stays as it is: 0 gives 0, 1 and 4096 give 4096, 4097 gives 8192.
std::uint64_t FileReport::allocationOf(std::uint64_t size) { return (size + 4095) / 4096 * 4096; }

void FileReport::appendTimes(kessa::Bytes& out, const std::optional<served::Stat>& stat) {
  const auto time = stat && stat->modTime ? *stat->modTime : served::fileTimeNow();
  const std::uint64_t value = filetime(time);
  for (int i = 0; i < 4; ++i) appendLittle(out, value);
}

}  // namespace smb
