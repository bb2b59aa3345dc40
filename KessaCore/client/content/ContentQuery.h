// The query items of the content endpoint, as reads and writes send them and as the write
// journal's content requests carry them (docs/service-requests.md). Stateless; safe for
// concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "KessaCore/records/FileEntry.h"

namespace kessa {

class ContentQuery {
 public:
  using Items = std::map<std::string, std::string>;

  // A read of `length` bytes of `file` from `offset`: "drive", "path", "inode", "offset" and
  // "length" in plain decimal, and "version" = the head when the file has one.
  static Items read(const FileEntry& file, std::int64_t offset, std::int64_t length);

  // A direct write into `file` at `offset`: "drive", "path", "offset" and "expected" = the head,
  // or the empty text when the file has none. Throws KessaFailure 400 "Invalid write range." for
  // a negative offset or a write of `length` bytes that would end past the largest 64-bit value.
  static Items write(const FileEntry& file, std::int64_t offset, std::size_t length);

  // The offset of a content request whose items are `items` and whose body has `length` bytes,
  // when "offset" reads as a signed decimal number (optional sign, digits, nothing else) that is
  // not negative and the write ends at or before the largest 64-bit value; none otherwise.
  static std::optional<std::int64_t> writeOffset(const Items& items, std::size_t length);
};

}  // namespace kessa
