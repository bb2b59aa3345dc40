/*
 * Finds the info level in a share-listing request and writes the matching reply. level steps over
 * an optional server name to reach the number; stub sends the reply through one NdrWriter, front
 * to back, so the order of the calls is the wire layout.
 */
#include "native-smb/smb/rpc/ShareEnum.h"

#include "native-smb/smb/rpc/NdrWriter.h"
#include "native-smb/smb/wire/LittleEndian.h"
#include "native-smb/smb/wire/Utf16.h"

namespace smb {
namespace {

constexpr std::uint32_t kContainerReferent = 0x00020000;
constexpr std::uint32_t kArrayReferent = 0x00020004;
constexpr std::uint32_t kFirstStringReferent = 0x00020008;

}  // namespace

std::optional<std::uint32_t> ShareEnum::level(kessa::ByteView stub) {
  if (stub.size() < 4) return std::nullopt;
  std::uint64_t offset = 4;
  if (loadLittle<std::uint32_t>(stub, 0) != 0) {
    if (stub.size() < 16) return std::nullopt;
    const std::uint64_t count = loadLittle<std::uint32_t>(stub, 12);
    // Bounds the count before it is used; the 64-bit type also keeps the doubling below from
    // wrapping.
    if (count > stub.size()) return std::nullopt;
    // Rounds the string's end up to 4: a count of 5 ends at 26, so the level is read at 28.
    offset = (16 + 2 * count + 3) / 4 * 4;
  }
  if (offset + 4 > stub.size()) return std::nullopt;
  return loadLittle<std::uint32_t>(stub, static_cast<std::size_t>(offset));
}

kessa::Bytes ShareEnum::stub(std::uint32_t level, const std::vector<Entry>& entries) {
  NdrWriter writer;
  writer.u32(level);
  writer.u32(level);  // the union's discriminant
  if (level != 0 && level != 1) {
    writer.u32(0);  // no container
    writer.u32(0);  // TotalEntries
    writer.u32(0);  // no resume handle
    writer.u32(kInvalidLevel);
    return writer.bytes();
  }
  const auto count = static_cast<std::uint32_t>(entries.size());
  writer.u32(kContainerReferent);
  writer.u32(count);
  writer.u32(kArrayReferent);
  writer.u32(count);  // the conformant array's max count
  // Referents only have to be non-zero and distinct. Two entries at level 1 use 0x20008, 0x2000C,
  // 0x20010 and 0x20014.
  std::uint32_t referent = kFirstStringReferent;
  for (const Entry& entry : entries) {
    writer.u32(referent);
    referent += 4;
    if (level == 1) {
      writer.u32(entry.kind);
      writer.u32(referent);
      referent += 4;
    }
  }
  // NDR puts the strings after the whole array, in the order of their referents, hence the second
  // loop.
  for (const Entry& entry : entries) {
    writer.str(utf16le(entry.name));
    if (level == 1) writer.str(utf16le(entry.comment));
  }
  writer.u32(count);  // TotalEntries
  writer.u32(0);      // no resume handle
  writer.u32(0);      // success
  return writer.bytes();
}

}  // namespace smb
