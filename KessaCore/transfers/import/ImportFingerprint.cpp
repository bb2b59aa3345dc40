/*
 * Turns a file status into the values by which an import recognises a source item again. Both
 * forms of of() end in the same conversion, which rejects links and special files before any value
 * is taken. sameItem() is the looser comparison and operator== the exact one.
 */
#include "KessaCore/transfers/import/ImportFingerprint.h"

#include <bit>
#include <string>

#include "KessaCore/records/KessaFailure.h"
#include "KessaCore/transfers/import/ImportSourceSystem.h"

namespace kessa {

ImportFingerprint ImportFingerprint::of(const struct stat& status, std::string_view name) {
  // The type is a multi-bit field of st_mode, so it is masked and compared whole. On Linux a
  // symbolic link's type, 0120000, contains the bit of a regular file, 0100000, and a single-bit
  // test would confuse them.
  const mode_t type = status.st_mode & S_IFMT;
  if (type != S_IFREG && type != S_IFDIR) {
    throw KessaFailure(
        KessaFailure::kInvalidInput,
        "Import supports files and folders. " + std::string(name) + " is a link or special file.");
  }
  return ImportFingerprint{
      .inode = static_cast<std::uint64_t>(status.st_ino),
      .device = std::bit_cast<std::int64_t>(static_cast<std::uint64_t>(status.st_dev)),
      .size = static_cast<std::int64_t>(status.st_size),
      .modified = static_cast<std::int64_t>(status.st_mtim.tv_sec),
      .modifiedNanos = static_cast<std::int64_t>(status.st_mtim.tv_nsec),
      .changed = static_cast<std::int64_t>(status.st_ctim.tv_sec),
      .changedNanos = static_cast<std::int64_t>(status.st_ctim.tv_nsec),
      .directory = type == S_IFDIR,
  };
}

ImportFingerprint ImportFingerprint::of(const std::filesystem::path& path,
                                        ImportSourceSystem& system) {
  return of(system.lstat(path), path.filename().string());
}

bool ImportFingerprint::sameItem(const ImportFingerprint& other) const {
  // A chmod or a new hard link moves the status change time without touching the content, so that
  // time must not count here. The nanoseconds tell apart two writes within one second.
  return inode == other.inode && device == other.device && size == other.size &&
         directory == other.directory && modified == other.modified &&
         modifiedNanos == other.modifiedNanos;
}

ImportFingerprint ImportFingerprint::fromJson(const Json& object) {
  return ImportFingerprint{
      .inode = json::required<std::uint64_t>(object, "inode"),
      .device = json::required<std::int64_t>(object, "device"),
      .size = json::required<std::int64_t>(object, "size"),
      .modified = json::required<std::int64_t>(object, "modified"),
      .modifiedNanos = json::required<std::int64_t>(object, "modifiedNanos"),
      .changed = json::required<std::int64_t>(object, "changed"),
      .changedNanos = json::required<std::int64_t>(object, "changedNanos"),
      .directory = json::required<bool>(object, "directory"),
  };
}

Json ImportFingerprint::toJson() const {
  return {{"inode", inode},
          {"device", device},
          {"size", size},
          {"modified", modified},
          {"modifiedNanos", modifiedNanos},
          {"changed", changed},
          {"changedNanos", changedNanos},
          {"directory", directory}};
}

}  // namespace kessa
