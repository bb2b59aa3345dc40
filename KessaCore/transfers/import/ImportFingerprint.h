// The identity and change stamps of one source item of an import, taken from its file status when
// the source is scanned. Stored inside import nodes. Immutable value.
//
// `device` keeps the whole 64-bit device number of Linux, bit-cast to a signed integer, so no
// device collides with another. Device numbers of removable or virtual disks may change across a
// reboot; the item then no longer passes sameItem() and the import stops with "changed during
// import" rather than reading another file.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/Json.h"

namespace kessa {

class ImportSourceSystem;

struct ImportFingerprint {
  std::uint64_t inode = 0;
  std::int64_t device = 0;
  std::int64_t size = 0;
  std::int64_t modified = 0;  // seconds since 1970
  std::int64_t modifiedNanos = 0;
  std::int64_t changed = 0;  // status change, seconds since 1970
  std::int64_t changedNanos = 0;
  bool directory = false;

  // The fingerprint of an examined item called `name`. Throws KessaFailure 400 "Import supports
  // files and folders. <name> is a link or special file." for anything but a regular file or a
  // folder.
  static ImportFingerprint of(const struct stat& status, std::string_view name);
  // The fingerprint of `path` itself (a symbolic link is examined, never followed), named by its
  // last component. Throws std::system_error when it cannot be examined, and the 400 above.
  static ImportFingerprint of(const std::filesystem::path& path, ImportSourceSystem& system);

  // The same unchanged item: equal inode, device, size, kind and modification time (the status
  // change time is left out).
  bool sameItem(const ImportFingerprint& other) const;

  friend bool operator==(const ImportFingerprint&, const ImportFingerprint&) = default;

  // Every key required; throws DecodingError otherwise.
  static ImportFingerprint fromJson(const Json& object);
  Json toJson() const;
};

}  // namespace kessa
