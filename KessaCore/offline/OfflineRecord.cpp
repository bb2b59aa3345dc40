/*
 * Converts a record to and from JSON and checks that its parts agree with each other. Decoding
 * does not run that check: fromJson() accepts a well-formed object whose members contradict its
 * root, and verify() is the separate step that rejects it.
 */
#include "KessaCore/offline/OfflineRecord.h"

#include <algorithm>

#include "KessaCore/offline/CanonicalEntry.h"
#include "KessaCore/offline/UnverifiableCopy.h"
#include "platform/Sha256.h"
#include "platform/UnicodeText.h"

namespace kessa {

void OfflineRecord::verify() const {
  const FileEntry& root = copy.entry;
  if (root.size < 0) throw unverifiableCopy();
  if (!root.isDirectory()) return;

  // A folder copy without files still needs a members map, an empty one.
  if (!members || static_cast<std::int64_t>(members->size()) != copy.retainedFiles()) {
    throw unverifiableCopy();
  }
  const std::string prefix = root.path == "/" ? "/" : root.path + "/";
  for (const auto& [key, member] : *members) {
    // The key must be the hash of the member's own inode, so an entry filed under another file's
    // key is rejected.
    if (key != Sha256::hex(member.inode) || member.isDirectory() ||
        !UnicodeText::canonicallyEqual(member.drive, root.drive) ||
        UnicodeText::canonicallyEqual(member.path, root.path) ||
        !UnicodeText::canonicallyStartsWith(member.path, prefix) || member.size < 0) {
      throw unverifiableCopy();
    }
  }
  // The folder's own entry must be among the listings with equal fields, not merely the same path.
  const bool rootListed =
      std::any_of(directories.begin(), directories.end(), [&](const OfflineDirectory& directory) {
        return CanonicalEntry::equal(directory.entry, root);
      });
  if (!rootListed) throw unverifiableCopy();
}

OfflineRecord OfflineRecord::fromJson(const Json& object) {
  return OfflineRecord{
      .copy = json::required<OfflineCopy>(object, "copy"),
      .directories = json::required<std::vector<OfflineDirectory>>(object, "directories"),
      .members = json::optional<std::map<std::string, FileEntry>>(object, "members"),
  };
}

Json OfflineRecord::toJson() const {
  Json listings = Json::array();
  for (const OfflineDirectory& directory : directories) listings.push_back(directory.toJson());
  Json object = {{"copy", copy.toJson()}, {"directories", std::move(listings)}};
  // The key is left out when there are no members, so a file copy stays distinct from a folder
  // copy with an empty map.
  if (members) {
    Json files = Json::object();
    for (const auto& [key, member] : *members) files[key] = member.toJson();
    object["members"] = std::move(files);
  }
  return object;
}

}  // namespace kessa
