/*
 * Translates Flush into a PrivateFiles durability and leaves the whole replacement to a
 * PrivateFiles made for the call.
 */
#include "platform/AtomicFile.h"

#include "platform/PrivateFiles.h"

namespace kessa {

void AtomicFile::replace(const std::filesystem::path& path, ByteView bytes, mode_t mode,
                         Flush flush) {
  PrivateFiles().replace(
      path, bytes,
      flush == Flush::toDisk ? PrivateFiles::Durability::durable : PrivateFiles::Durability::atomic,
      mode);
}

}  // namespace kessa
