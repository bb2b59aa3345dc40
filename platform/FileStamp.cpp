/*
 * Condenses file facts into a stamp that can be compared for equality, leaving out the link count,
 * allocated bytes, mount and rounded modification time.
 */
#include "platform/FileStamp.h"

namespace kessa {

FileStamp FileStamp::of(const FileFacts& facts) {
  // Filled by position: the order must match the struct's fields.
  return FileStamp{facts.device,
                   facts.inode,
                   facts.size,
                   facts.owner,
                   facts.kind,
                   facts.permissions,
                   facts.modifiedAt.tv_sec,
                   facts.modifiedAt.tv_nsec,
                   facts.changedAt.tv_sec,
                   facts.changedAt.tv_nsec};
}

std::optional<FileStamp> FileStamp::ifPresent(const std::filesystem::path& path,
                                              FileSystem& files) {
  const std::optional<FileFacts> facts = files.stat(path, false);
  if (!facts) return std::nullopt;
  return of(*facts);
}

}  // namespace kessa
