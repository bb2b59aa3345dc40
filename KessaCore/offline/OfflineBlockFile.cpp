#include "KessaCore/offline/OfflineBlockFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "KessaCore/offline/UnverifiableCopy.h"
#include "platform/PrivateFiles.h"
#include "platform/Sha256.h"

namespace kessa {
namespace {

// Up to `count` bytes at `offset`; fewer only at the end of the file.
Bytes readAt(const UniqueFd& fd, std::int64_t offset, std::int64_t count, FileSystem& files) {
  Bytes bytes(static_cast<std::size_t>(count));
  std::size_t used = 0;
  while (used < bytes.size()) {
    const std::size_t got = files.read(fd.get(), std::span(bytes).subspan(used),
                                       offset + static_cast<std::int64_t>(used));
    if (got == 0) break;
    used += got;
  }
  bytes.resize(used);
  return bytes;
}

}  // namespace

UniqueFd OfflineBlockFile::open(const std::filesystem::path& file, bool write, FileSystem& files) {
  return PrivateFiles(files).open(file, write ? O_RDWR | O_CREAT | O_EXCL : O_RDONLY,
                                  PrivateFiles::Check::closed);
}

Bytes OfflineBlockFile::verifiedBlock(const UniqueFd& content, const UniqueFd& hashes,
                                      std::int64_t index, std::int64_t count, FileSystem& files) {
  Bytes bytes = readAt(content, index * kBlockSize, count, files);
  const Bytes slot = readAt(hashes, index * kDigestSize, kDigestSize, files);
  if (static_cast<std::int64_t>(bytes.size()) != count ||
      static_cast<std::int64_t>(slot.size()) != kDigestSize ||
      lowercaseHex(slot) != Sha256::hex(ByteView(bytes))) {
    throw unverifiableCopy();
  }
  return bytes;
}

}  // namespace kessa
