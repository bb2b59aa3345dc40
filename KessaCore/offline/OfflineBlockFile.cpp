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
Bytes readAt(const UniqueFd& fd, std::int64_t offset, std::int64_t count) {
  Bytes bytes(static_cast<std::size_t>(count));
  std::size_t used = 0;
  while (used < bytes.size()) {
    const ssize_t got = ::pread(fd.get(), bytes.data() + used, bytes.size() - used,
                                static_cast<off_t>(offset + static_cast<std::int64_t>(used)));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "pread");
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  bytes.resize(used);
  return bytes;
}

}  // namespace

UniqueFd OfflineBlockFile::open(const std::filesystem::path& file, bool write) {
  return PrivateFiles().open(file, write ? O_RDWR | O_CREAT | O_EXCL : O_RDONLY,
                             PrivateFiles::Check::closed);
}

Bytes OfflineBlockFile::verifiedBlock(const UniqueFd& content, const UniqueFd& hashes,
                                      std::int64_t index, std::int64_t count) {
  Bytes bytes = readAt(content, index * kBlockSize, count);
  const Bytes slot = readAt(hashes, index * kDigestSize, kDigestSize);
  if (static_cast<std::int64_t>(bytes.size()) != count ||
      static_cast<std::int64_t>(slot.size()) != kDigestSize ||
      lowercaseHex(slot) != Sha256::hex(ByteView(bytes))) {
    throw unverifiableCopy();
  }
  return bytes;
}

}  // namespace kessa
