/*
 * Compares saved folder listings and converts them to and from JSON, each entry going through its
 * own conversion.
 */
#include "KessaCore/offline/OfflineDirectory.h"

#include <algorithm>

#include "KessaCore/offline/CanonicalEntry.h"

namespace kessa {

bool operator==(const OfflineDirectory& first, const OfflineDirectory& second) {
  // The four-iterator form of std::equal also compares lengths, so a listing that is a prefix of
  // another is not equal. Order counts: the same children in another sequence make the listings
  // differ.
  return CanonicalEntry::equal(first.entry, second.entry) &&
         std::equal(first.children.begin(), first.children.end(), second.children.begin(),
                    second.children.end(), CanonicalEntry::equal);
}

OfflineDirectory OfflineDirectory::fromJson(const Json& object) {
  return OfflineDirectory{
      .entry = json::required<FileEntry>(object, "entry"),
      .children = json::required<std::vector<FileEntry>>(object, "children"),
      .observedAt = json::optional<double>(object, "observedAt"),
  };
}

Json OfflineDirectory::toJson() const {
  Json list = Json::array();
  for (const FileEntry& child : children) list.push_back(child.toJson());
  Json object = {{"entry", entry.toJson()}, {"children", std::move(list)}};
  json::putOptional(object, "observedAt", observedAt);
  return object;
}

}  // namespace kessa
