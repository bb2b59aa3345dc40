// The FILE_NOTIFY_INFORMATION records of a CHANGE_NOTIFY reply, for tests that watch folders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "native-smb/smb/wire/LittleEndian.h"
#include "native-smb/smb/wire/Utf16.h"
#include "platform/Bytes.h"

namespace smb::testing {

struct Record {
  std::uint32_t action = 0;
  std::string name;
  friend bool operator==(const Record&, const Record&) = default;
};

// The records of `bytes`, following NextEntryOffset.
inline std::vector<Record> recordsOf(kessa::ByteView bytes) {
  std::vector<Record> records;
  std::size_t at = 0;
  for (;;) {
    const auto next = loadLittle<std::uint32_t>(bytes, at);
    const auto length = loadLittle<std::uint32_t>(bytes, at + 8);
    records.push_back(
        {loadLittle<std::uint32_t>(bytes, at + 4), fromUtf16le(bytes.subspan(at + 12, length))});
    if (next == 0) return records;
    at += next;
  }
}

// The records of a whole CHANGE_NOTIFY reply (header included); none when it carries no buffer.
inline std::vector<Record> recordsOfReply(const kessa::Bytes& reply) {
  const auto offset = loadLittle<std::uint16_t>(reply, 64 + 2);
  const auto length = loadLittle<std::uint32_t>(reply, 64 + 4);
  if (length == 0) return {};
  return recordsOf(kessa::ByteView(reply).subspan(offset, length));
}

}  // namespace smb::testing
