/*
 * Converts file entries to and from JSON, derives names and versions from them, and compares and
 * hashes them. Two notions of sameness exist side by side: the defaulted equality, which the hash
 * follows, and matchesHistory, which compares the attributes by content instead of by text.
 */
#include "KessaCore/records/FileEntry.h"

#include <map>

#include "platform/HashCombine.h"

namespace kessa {

std::string FileEntry::name() const {
  if (path.empty()) return "";
  // For "/a/b//" the last non-slash is at 3 and the slash before it at 2, so the name starts at 3
  // with length 1: "b". A path without any slash starts at 0.
  const auto last = path.find_last_not_of('/');
  if (last == std::string::npos) return "/";
  const auto slash = path.rfind('/', last);
  const auto begin = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(begin, last + 1 - begin);
}

FileEntry FileEntry::atVersion(const FileVersion& version) const {
  FileEntry entry = *this;
  entry.head = version.id;
  entry.size = version.size;
  entry.modified = version.modified;
  return entry;
}

namespace {

// Gives nullopt for malformed JSON, for anything but an object and for a value that is not a
// string, so that unreadable text stays distinct from an empty set of attributes.
std::optional<std::map<std::string, std::string>> attributeMap(
    const std::optional<std::string>& text) {
  try {
    const Json object = json::parse(text.value_or("{}"));
    if (!object.is_object()) return std::nullopt;
    std::map<std::string, std::string> attributes;
    for (const auto& [name, value] : object.items()) {
      if (!value.is_string()) return std::nullopt;
      attributes.emplace(name, value.get<std::string>());
    }
    return attributes;
  } catch (const DecodingError&) {
    return std::nullopt;
  }
}

}  // namespace

bool FileEntry::matchesHistory(const FileEntry& other) const {
  // The plain fields are compared first, so the JSON is parsed only when all of them agree.
  if (drive != other.drive || path != other.path || inode != other.inode || kind != other.kind ||
      head != other.head || size != other.size || modified != other.modified ||
      mode != other.mode) {
    return false;
  }
  const auto mine = attributeMap(xattrs);
  // Two empty optionals compare equal, so without the test of mine two unreadable texts would
  // count as a match.
  return mine && mine == attributeMap(other.xattrs);
}

FileEntry FileEntry::fromJson(const Json& object) {
  return FileEntry{
      .drive = json::required<std::string>(object, "drive"),
      .path = json::required<std::string>(object, "path"),
      .inode = json::required<std::string>(object, "inode"),
      .kind = json::required<std::string>(object, "kind"),
      .head = json::optional<std::string>(object, "head"),
      .size = json::required<std::int64_t>(object, "size"),
      .modified = json::required<double>(object, "modified"),
      .mode = json::optional<std::int64_t>(object, "mode"),
      .xattrs = json::optional<std::string>(object, "xattrs"),
  };
}

Json FileEntry::toJson() const {
  Json object = {{"drive", drive}, {"path", path}, {"inode", inode},
                 {"kind", kind},   {"size", size}, {"modified", modified}};
  json::putOptional(object, "head", head);
  json::putOptional(object, "mode", mode);
  json::putOptional(object, "xattrs", xattrs);
  return object;
}

}  // namespace kessa

std::size_t std::hash<kessa::FileEntry>::operator()(const kessa::FileEntry& entry) const noexcept {
  std::size_t seed = 0;
  kessa::hashCombine(seed, entry.drive);
  kessa::hashCombine(seed, entry.path);
  kessa::hashCombine(seed, entry.inode);
  kessa::hashCombine(seed, entry.kind);
  kessa::hashCombine(seed, entry.head);
  kessa::hashCombine(seed, entry.size);
  kessa::hashCombine(seed, entry.modified);
  kessa::hashCombine(seed, entry.mode);
  // Hashed as raw text, as equality compares it. Entries that only matchesHistory treats as the
  // same, such as {"a":"1","b":"2"} and the same members in reverse order, can therefore hash
  // differently.
  kessa::hashCombine(seed, entry.xattrs);
  return seed;
}
