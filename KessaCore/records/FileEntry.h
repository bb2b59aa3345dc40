// One file or folder of a drive, as the service and the local journal describe it. A head that
// begins with "local:" names content that exists only in the local write journal. Immutable value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "KessaCore/records/FileVersion.h"
#include "platform/Json.h"

namespace kessa {

struct FileEntry {
  std::string drive;
  std::string path;
  std::string inode;  // stable identity on the service; survives renames and moves
  std::string kind;   // "directory" for a folder; anything else is a file
  std::optional<std::string> head;
  std::int64_t size = 0;
  double modified = 0;  // seconds since 1970
  std::optional<std::int64_t> mode;
  std::optional<std::string> xattrs;

  const std::string& id() const { return path; }
  // The last component of the path, trailing slashes ignored; "/" for the root.
  std::string name() const;
  bool isDirectory() const { return kind == "directory"; }
  // This entry at `version`: head, size and modified taken from it, the rest kept.
  FileEntry atVersion(const FileVersion& version) const;

  friend bool operator==(const FileEntry&, const FileEntry&) = default;
  // The same version of the same file: every field but `xattrs` equal, and both xattrs texts
  // (an absent one read as "{}") JSON objects of string values with equal members, in whatever
  // order they were written. A text that is not such an object matches nothing.
  bool matchesHistory(const FileEntry& other) const;

  // Throws DecodingError when a required key is missing or a value is malformed.
  static FileEntry fromJson(const Json& object);
  // Every field under its key; absent optionals are left out.
  Json toJson() const;
};

}  // namespace kessa

template <>
struct std::hash<kessa::FileEntry> {
  std::size_t operator()(const kessa::FileEntry& entry) const noexcept;
};
