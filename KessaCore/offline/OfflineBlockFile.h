// The block format of kept content (docs/offline-store.md): "content" holds a file's bytes and
// "hashes" the raw SHA-256 of each 4 MiB block of it, one 32-byte slot per block. These are the
// safe opening of one store file and the read of one verified block, shared by readers and the
// writer. Stateless; safe for concurrent use (a handle belongs to one caller).
#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/FileSystem.h"
#include "platform/ReadBuffer.h"
#include "platform/UniqueFd.h"

namespace kessa {

class OfflineBlockFile {
 public:
  // Stored in every kept copy: never change.
  static constexpr std::int64_t kBlockSize = 4 * 1024 * 1024;
  static constexpr std::int64_t kDigestSize = 32;

  // Opens one store file without following a final symbolic link, close-on-exec: with `write`,
  // read-write and created exclusively with mode 0600 (it must not exist yet); without, read-only.
  // Throws std::system_error with the open's errno when it cannot be opened, and EACCES when the
  // opened file is not a regular file of the process's user with no group or other permission
  // bit. The handle closes the descriptor when released. Opened through `files`.
  static UniqueFd open(const std::filesystem::path& file, bool write,
                       FileSystem& files = FileSystem::real());

  // Block `index` of `content`, which must be exactly `count` bytes long and match slot `index`
  // of `hashes`, in the buffer it was read into (never zero-filled first: it holds only bytes
  // read). REQUIRES: index >= 0, 0 <= count <= kBlockSize. Throws the unverifiable-copy
  // KessaFailure 422 for a short block, a short slot or a digest that differs, and the file
  // system's std::system_error when a read fails. Read through `files`.
  static ReadBuffer verifiedBlock(const UniqueFd& content, const UniqueFd& hashes,
                                  std::int64_t index, std::int64_t count,
                                  FileSystem& files = FileSystem::real());
};

}  // namespace kessa
