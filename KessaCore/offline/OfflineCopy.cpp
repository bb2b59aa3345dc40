/*
 * Decides whether a kept copy stands for a given file version, and converts a copy to and from
 * JSON. Optional fields are written only when present, so an absent one stays absent after a round
 * trip.
 */
#include "KessaCore/offline/OfflineCopy.h"

#include "KessaCore/offline/CanonicalEntry.h"
#include "platform/UnicodeText.h"

namespace kessa {

bool OfflineCopy::matches(const FileEntry& other) const {
  // A head lets the path stand in for the inode: the same path with a new inode still matches if
  // head and size agree. Without a head, equal path and size could hide other content, so only the
  // inode counts.
  const bool sameItem = UnicodeText::canonicallyEqual(entry.inode, other.inode) ||
                        (entry.head && UnicodeText::canonicallyEqual(entry.path, other.path));
  return UnicodeText::canonicallyEqual(entry.drive, other.drive) && sameItem &&
         CanonicalEntry::sameText(entry.head, other.head) && entry.size == other.size;
}

OfflineCopy OfflineCopy::fromJson(const Json& object) {
  return OfflineCopy{
      .entry = json::required<FileEntry>(object, "entry"),
      .savedAt = json::required<Date>(object, "savedAt"),
      .checksum = json::required<std::string>(object, "checksum"),
      .fileCount = json::optional<std::int64_t>(object, "fileCount"),
      .totalBytes = json::optional<std::int64_t>(object, "totalBytes"),
      .previousBytes = json::optional<std::int64_t>(object, "previousBytes"),
  };
}

Json OfflineCopy::toJson() const {
  Json object = {
      {"entry", entry.toJson()}, {"savedAt", json::encode(savedAt)}, {"checksum", checksum}};
  json::putOptional(object, "fileCount", fileCount);
  json::putOptional(object, "totalBytes", totalBytes);
  json::putOptional(object, "previousBytes", previousBytes);
  return object;
}

}  // namespace kessa
