// Stores one file of a selection being kept offline in the block format (docs/offline-store.md):
// its bytes in "content" and the SHA-256 of each 4 MiB block in "hashes", both created new in a
// content folder. The bytes are fetched in block-sized chunks, up to three at once, written as
// they arrive, then read back block by block against their digests and flushed before the file
// counts as stored: nothing is committed that the disk did not keep. Never holds a file whole in
// memory. Stateless; safe for concurrent use on different folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "KessaCore/records/FileEntry.h"
#include "platform/Bytes.h"
#include "platform/FileSystem.h"

namespace kessa {

class OfflineFileDownload {
 public:
  // `length` bytes of the file's content at `offset`; called from up to three threads at once.
  using Read = std::function<Bytes(std::int64_t offset, std::int64_t length, std::stop_token)>;
  // Bytes of this file written so far; called on the downloading thread.
  using Progress = std::function<void(std::int64_t completed)>;

  // Fills `folder` (which must exist and hold neither "content" nor "hashes") with `entry`'s
  // `size` bytes and returns the lowercase hexadecimal SHA-256 of the whole content as read
  // back. Throws what `read` throws, KessaFailure 503 "The download ended before the file was
  // complete." for a short chunk, the unverifiable-copy KessaFailure 422 when the bytes written
  // or read back do not verify, the file system's std::system_error when a file cannot be made,
  // written or flushed (EIO for the folder), and Cancelled when `stop` asks to stop (checked
  // before every chunk is taken and every block read back). Files are closed on every way out;
  // what was written stays for the caller to remove.
  static std::string download(const FileEntry& entry, const std::filesystem::path& folder,
                              const Read& read, const Progress& progress, std::stop_token stop,
                              FileSystem& files = FileSystem::real());
};

}  // namespace kessa
