/*
 * Builds the outputs of QUERY_INFO by appending little-endian fields in wire order to an empty
 * buffer, with one switch for file classes and one for volume classes. Small helpers write the
 * basic, standard and name blocks, so class 18 strings together the same blocks that classes 4, 5
 * and 9 send alone. Volume answers ask the share and its file system for their own values and
 * otherwise use the constants below. An unknown class gives nullopt, which is not the same as an
 * empty output.
 */
#include "native-smb/smb/commands/InfoClasses.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "native-smb/interface/FileSystemNamer.h"
#include "native-smb/interface/LabelReader.h"
#include "native-smb/interface/ServedFileSystem.h"
#include "native-smb/smb/SmbPath.h"
#include "native-smb/smb/TreeConnection.h"
#include "native-smb/smb/commands/FileReport.h"
#include "native-smb/smb/wire/FileTime.h"
#include "native-smb/smb/wire/LittleEndian.h"
#include "native-smb/smb/wire/Utf16.h"

namespace smb {
namespace {

// Volume facts; on the wire, never change.
constexpr std::uint32_t kSerialNumber = 0x0BADC0DE;
constexpr std::uint64_t kTotalUnits = 0x100000;  // 4 GiB in 4096-byte units
constexpr std::uint64_t kFreeUnits = 0x80000;
// 8 sectors of 512 bytes make the 4096-byte unit that unitsOf counts in and allocationOf rounds
// to, so these numbers have to change together.
constexpr std::uint32_t kSectorsPerUnit = 8;
constexpr std::uint32_t kBytesPerSector = 512;
constexpr std::uint32_t kDeviceDisk = 7;
constexpr std::uint32_t kCasePreservedNames = 0x2;
constexpr std::uint32_t kUnicodeOnDisk = 0x4;
constexpr std::uint32_t kNamedStreams = 0x00040000;
constexpr std::uint32_t kReadOnlyVolume = 0x00080000;
constexpr std::uint32_t kMaximumNameLength = 255;
constexpr const char* kDefaultFileSystemName = "LUMA";

void appendBasic(kessa::Bytes& out, const served::Stat& stat, bool readOnly) {
  FileReport::appendTimes(out, stat);
  appendLittle(out, FileReport::attributesOf(stat, readOnly));
  // Four zero bytes after 32 bytes of times and 4 of attributes bring the block to 40, which keeps
  // the 8-byte sizes that follow in class 18 aligned.
  appendLittle<std::uint32_t>(out, 0);
}

void appendStandard(kessa::Bytes& out, const served::Stat& stat) {
  const std::uint64_t size = FileReport::sizeOf(stat);
  appendLittle(out, FileReport::allocationOf(size));
  appendLittle(out, size);
  appendLittle<std::uint32_t>(out, 1);  // NumberOfLinks
  out.push_back(0);                     // DeletePending, also for delete-on-close
  out.push_back(stat.isDirectory() ? 1 : 0);
  // Two reserved bytes round the block up to 24.
  appendLittle<std::uint16_t>(out, 0);
}

void appendName(kessa::Bytes& out, const OpenFile& handle) {
  std::string path = "\\";
  path += SmbPath::toSmb(handle.path);
  const kessa::Bytes name = utf16le(path);
  // The length counts UTF-16LE bytes, not characters, and includes the leading backslash: a path
  // that toSmb gives as "ab" goes out as "\ab" with length 6.
  appendLittle(out, static_cast<std::uint32_t>(name.size()));
  appendBytes(out, name);
}

// (total, free) allocation units of `share`.
std::pair<std::uint64_t, std::uint64_t> unitsOf(const Share& share) {
  if (share.capacity) {
    const Share::Capacity capacity = share.capacity();
    // A total of 0 counts as unknown and falls through to the fixed numbers, as does a share with
    // no capacity function.
    if (capacity.totalBytes != 0) {
      // The shift divides by 4096 and rounds down, so 10000 bytes are 2 units. The minimum keeps a
      // reported free space above the total from reaching the client.
      return {capacity.totalBytes >> 12, std::min(capacity.totalBytes, capacity.freeBytes) >> 12};
    }
  }
  return {kTotalUnits, kFreeUnits};
}

std::string labelOf(const Share& share) {
  if (auto* reader = dynamic_cast<served::LabelReader*>(share.fsys.get())) {
    std::string label = reader->label();
    // An empty label falls back to the share's name, so a file system can leave the choice open.
    if (!label.empty()) return label;
  }
  return share.name;
}

std::string fileSystemNameOf(const Share& share) {
  // Unlike a label, the name given here is used even when it is empty.
  if (auto* namer = dynamic_cast<served::FileSystemNamer*>(share.fsys.get()))
    return namer->fileSystemName();
  return kDefaultFileSystemName;
}

}  // namespace

served::Stat InfoClasses::pipeStat() {
  served::Stat stat;
  stat.mode = served::Stat::kModeRegular | 0666;
  return stat;
}

std::optional<kessa::Bytes> InfoClasses::file(std::uint8_t infoClass, const OpenFile& handle,
                                              const served::Stat& stat) {
  kessa::Bytes out;
  const std::uint64_t size = FileReport::sizeOf(stat);
  switch (infoClass) {
    case 4:
      appendBasic(out, stat, handle.readOnly);
      break;
    case 5:
      appendStandard(out, stat);
      break;
    case 6:
      appendLittle(out, stat.inode);
      break;
    case 7:
    // Class 7 (EaSize) and class 17 (alignment) both come to one 32-bit zero, so they share a
    // case.
    case 17:
      appendLittle<std::uint32_t>(out, 0);
      break;
    case 8:
      appendLittle(out, handle.readOnly ? kReadOnlyAccess : kFullAccess);
      break;
    case 9:
      appendName(out, handle);
      break;
    case 14:
      appendLittle<std::uint64_t>(out, 0);
      break;
    // The blocks follow each other with no tags between them and the client finds each field by
    // its offset, so leaving out or moving a line shifts everything after it. The name comes last
    // because its length varies.
    case 18:
      appendBasic(out, stat, handle.readOnly);
      appendStandard(out, stat);
      appendLittle(out, stat.inode);
      appendLittle<std::uint32_t>(out, 0);  // EaSize
      appendLittle(out, handle.readOnly ? kReadOnlyAccess : kFullAccess);
      appendLittle<std::uint64_t>(out, 0);  // CurrentByteOffset
      appendLittle<std::uint32_t>(out, 0);  // Mode
      appendLittle<std::uint32_t>(out, 0);  // AlignmentRequirement
      appendName(out, handle);
      break;
    case 22:
      // A folder has no unnamed data stream, so its output stays empty, yet the class still counts
      // as answered rather than unknown.
      if (!stat.isDirectory()) out = streams({{"", static_cast<std::int64_t>(size)}});
      break;
    case 34:
      FileReport::appendTimes(out, stat);
      appendLittle(out, FileReport::allocationOf(size));
      appendLittle(out, size);
      appendLittle(out, FileReport::attributesOf(stat, handle.readOnly));
      appendLittle<std::uint32_t>(out, 0);
      break;
    default:
      return std::nullopt;
  }
  return out;
}

kessa::Bytes InfoClasses::streams(const std::vector<served::StreamInfo>& streams) {
  kessa::Bytes out;
  std::size_t last = 0;
  for (const served::StreamInfo& stream : streams) {
    // Padding is added when another entry follows, which leaves the last one unpadded. An unnamed
    // stream's entry is 24 fixed bytes plus 14 for "::$DATA", 38 in all, so a second entry starts
    // at 40.
    out.resize((out.size() + 7) / 8 * 8, 0);
    // Fills in the previous entry's NextEntryOffset, the distance from its start to the new one,
    // 40 in that example. On the first pass the buffer is empty and there is nothing to link; the
    // last entry keeps its 0, which ends the list.
    if (!out.empty()) storeLittle(out, last, static_cast<std::uint32_t>(out.size() - last));
    last = out.size();
    const kessa::Bytes name = utf16le(":" + stream.name + ":$DATA");
    const auto size = static_cast<std::uint64_t>(stream.size);
    appendLittle<std::uint32_t>(out, 0);  // NextEntryOffset, set by the next entry
    appendLittle(out, static_cast<std::uint32_t>(name.size()));
    appendLittle(out, size);
    appendLittle(out, FileReport::allocationOf(size));
    appendBytes(out, name);
  }
  return out;
}

std::optional<kessa::Bytes> InfoClasses::volume(std::uint8_t infoClass, const Share& share,
                                                bool readOnly) {
  kessa::Bytes out;
  // Runs before the switch, so the share's capacity function is called for every class asked,
  // including those that report no sizes.
  const auto [total, free] = unitsOf(share);
  switch (infoClass) {
    case 1: {
      const kessa::Bytes label = utf16le(labelOf(share));
      // The volume creation time is the moment of the query, so it differs from one call to the
      // next.
      appendLittle(out, filetime(served::fileTimeNow()));
      appendLittle(out, kSerialNumber);
      appendLittle(out, static_cast<std::uint32_t>(label.size()));
      out.push_back(0);  // SupportsObjects
      out.push_back(0);
      appendBytes(out, label);
      break;
    }
    case 3:
      appendLittle(out, total);
      appendLittle(out, free);
      appendLittle(out, kSectorsPerUnit);
      appendLittle(out, kBytesPerSector);
      break;
    case 4:
      appendLittle(out, kDeviceDisk);
      appendLittle<std::uint32_t>(out, 0);
      break;
    case 5: {
      const kessa::Bytes name = utf16le(fileSystemNameOf(share));
      const bool named = dynamic_cast<served::StreamFileSystem*>(share.fsys.get()) != nullptr;
      appendLittle(out, kCasePreservedNames | kUnicodeOnDisk | (named ? kNamedStreams : 0) |
                            (readOnly ? kReadOnlyVolume : 0));
      appendLittle(out, kMaximumNameLength);
      appendLittle(out, static_cast<std::uint32_t>(name.size()));
      appendBytes(out, name);
      break;
    }
    case 7:
      appendLittle(out, total);
      // The class has one field for units free to the caller and one for units free overall; no
      // quota is applied, so both carry the same number.
      appendLittle(out, free);
      appendLittle(out, free);
      appendLittle(out, kSectorsPerUnit);
      appendLittle(out, kBytesPerSector);
      break;
    default:
      return std::nullopt;
  }
  return out;
}

}  // namespace smb
