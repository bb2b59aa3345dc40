// One file or folder kept offline, as the app and the client see it; also the "copy" of every
// offline record. Its JSON form is described in docs/offline-store.md. Immutable value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "KessaCore/records/FileEntry.h"
#include "platform/Date.h"
#include "platform/Json.h"
#include "platform/Saturating.h"

namespace kessa {

struct OfflineCopy {
  FileEntry entry = {};  // the kept file or folder as the service described it when it was saved
  Date savedAt = {};     // when this revision finished downloading and verifying
  std::string checksum = {};                       // the copy checksum: 64 lowercase hex digits
  std::optional<std::int64_t> fileCount = {};      // folder copy only
  std::optional<std::int64_t> totalBytes = {};     // folder copy only
  std::optional<std::int64_t> previousBytes = {};  // never stored; filled in by the copies listing

  // `totalBytes`, or the entry's size for a file copy.
  std::int64_t retainedBytes() const { return totalBytes.value_or(entry.size); }
  // `retainedBytes` plus the bytes of retained previous revisions, at most the int64 maximum
  // (stored sizes are outside input).
  std::int64_t diskBytes() const {
    return saturatingAdd(retainedBytes(), previousBytes.value_or(0));
  }
  // `fileCount`, or 1 for a file copy.
  std::int64_t retainedFiles() const { return fileCount.value_or(1); }
  // The drive and inode joined by ":"; copies are told apart in lists by it.
  std::string id() const { return entry.drive + ":" + entry.inode; }

  // True when this copy holds the version `other` names: the same drive; the same inode, or the
  // same path while this copy's entry has a head; the same head (both absent counts as the
  // same); the same size. Times, kind, mode and extended attributes take no part. Texts compare
  // as canonically equivalent Unicode.
  bool matches(const FileEntry& other) const;

  friend bool operator==(const OfflineCopy&, const OfflineCopy&) = default;

  // Throws DecodingError when a required key is missing or a value is malformed.
  static OfflineCopy fromJson(const Json& object);
  // Absent optionals are left out.
  Json toJson() const;
};

}  // namespace kessa
