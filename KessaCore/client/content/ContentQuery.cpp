/*
 * Builds the query items for content reads and writes, and reads the offset back out of a write's
 * items. Writing and reading back apply the same range check, but the first throws on a bad range
 * while the second answers with no value.
 */
#include "KessaCore/client/content/ContentQuery.h"

#include <limits>

#include "KessaCore/records/KessaFailure.h"
#include "platform/DecimalText.h"

namespace kessa {
namespace {

// True when `length` bytes written at `offset` lie inside the 64-bit file space.
bool fitsFile(std::int64_t offset, std::size_t length) {
  // The sign is tested first because subtracting a negative offset from the maximum would
  // overflow. Subtracting also avoids forming offset + length: at 10 below the maximum, a length
  // of 10 fits and 11 does not.
  return offset >= 0 &&
         length <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - offset);
}

}  // namespace

ContentQuery::Items ContentQuery::read(const FileEntry& file, std::int64_t offset,
                                       std::int64_t length) {
  Items items{{"drive", file.drive},
              {"path", file.path},
              {"inode", file.inode},
              {"offset", std::to_string(offset)},
              {"length", std::to_string(length)}};
  if (file.head) items.emplace("version", *file.head);
  return items;
}

ContentQuery::Items ContentQuery::write(const FileEntry& file, std::int64_t offset,
                                        std::size_t length) {
  if (!fitsFile(offset, length))
    throw KessaFailure(KessaFailure::kInvalidInput, "Invalid write range.");
  return Items{{"drive", file.drive},
               {"path", file.path},
               {"offset", std::to_string(offset)},
               {"expected", file.head.value_or("")}};
}

std::optional<std::int64_t> ContentQuery::writeOffset(const Items& items, std::size_t length) {
  const auto found = items.find("offset");
  if (found == items.end()) return std::nullopt;
  const std::optional<std::int64_t> offset = parseSignedDecimal(found->second);
  // Text that does not parse and a range that does not fit end the same way as a missing item.
  if (!offset || !fitsFile(*offset, length)) return std::nullopt;
  return offset;
}

}  // namespace kessa
