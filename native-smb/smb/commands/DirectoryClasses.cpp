/*
 * Encodes one directory entry in the layout its information class asks for: a common start, fields
 * that depend on the class, then the name and padding. The fields are appended in wire order, so
 * moving one shifts everything after it.
 */
#include "native-smb/smb/commands/DirectoryClasses.h"

#include "native-smb/smb/commands/FileReport.h"
#include "native-smb/smb/wire/LittleEndian.h"
#include "native-smb/smb/wire/Utf16.h"

namespace smb {
namespace {

constexpr std::uint8_t kDirectory = 1;
constexpr std::uint8_t kFullDirectory = 2;
constexpr std::uint8_t kBothDirectory = 3;
constexpr std::uint8_t kNames = 12;
constexpr std::uint8_t kIdBothDirectory = 37;
constexpr std::uint8_t kIdFullDirectory = 38;

constexpr std::size_t kShortNameBytes = 24;

bool known(std::uint8_t infoClass) {
  switch (infoClass) {
    case kDirectory:
    case kFullDirectory:
    case kBothDirectory:
    case kNames:
    case kIdBothDirectory:
    case kIdFullDirectory:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<kessa::Bytes> DirectoryClasses::encode(std::uint8_t infoClass, std::string_view name,
                                                     const served::Stat& stat, bool readOnly) {
  if (!known(infoClass)) return std::nullopt;
  const kessa::Bytes units = utf16le(name);
  // Counted in bytes of UTF-16, not characters, and without the padding added at the end.
  const auto nameLength = static_cast<std::uint32_t>(units.size());
  kessa::Bytes out;
  // 104 is the fixed part of the longest layout, class 37; the 8 more cover the padding.
  out.reserve(104 + units.size() + 8);
  appendLittle<std::uint32_t>(out, 0);  // NextEntryOffset, set below
  appendLittle<std::uint32_t>(out, 0);  // FileIndex
  if (infoClass == kNames) {
    appendLittle(out, nameLength);
  } else {
    const std::uint64_t size = FileReport::sizeOf(stat);
    FileReport::appendTimes(out, stat);
    appendLittle(out, size);
    appendLittle(out, FileReport::allocationOf(size));
    appendLittle(out, FileReport::attributesOf(stat, readOnly));
    appendLittle(out, nameLength);
    if (infoClass != kDirectory) appendLittle<std::uint32_t>(out, 0);  // EaSize
    if (infoClass == kBothDirectory || infoClass == kIdBothDirectory) {
      out.push_back(0);  // ShortNameLength
      out.push_back(0);
      out.resize(out.size() + kShortNameBytes, 0);
    }
    // These two bytes bring the inode from offset 94 to 96, a multiple of 8.
    if (infoClass == kIdBothDirectory) appendLittle<std::uint16_t>(out, 0);
    if (infoClass == kIdFullDirectory) appendLittle<std::uint32_t>(out, 0);
    if (infoClass == kIdBothDirectory || infoClass == kIdFullDirectory) {
      appendLittle(out, stat.inode);
    }
  }
  appendBytes(out, units);
  // Padding lets the next entry start on an 8-byte boundary: a kNames entry for "a.txt" has 12 +
  // 10 = 22 bytes and grows to 24.
  out.resize((out.size() + 7) / 8 * 8, 0);
  // Stored after the padding, so the offset leads to the next entry's start; it is set even when
  // no entry follows.
  storeLittle(out, 0, static_cast<std::uint32_t>(out.size()));
  return out;
}

}  // namespace smb
