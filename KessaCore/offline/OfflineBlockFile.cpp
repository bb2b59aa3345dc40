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
ReadBuffer readAt(const UniqueFd& fd, std::int64_t offset, std::int64_t count, FileSystem& files) {
  ReadBuffer bytes(static_cast<std::size_t>(count));
  bytes.fill(files, fd.get(), offset);
  return bytes;
}

}  // namespace

UniqueFd OfflineBlockFile::open(const std::filesystem::path& file, bool write, FileSystem& files) {
  return PrivateFiles(files).open(file, write ? O_RDWR | O_CREAT | O_EXCL : O_RDONLY,
                                  PrivateFiles::Check::closed);
}

ReadBuffer OfflineBlockFile::verifiedBlock(const UniqueFd& content, const UniqueFd& hashes,
                                           std::int64_t index, std::int64_t count,
                                           FileSystem& files) {
  ReadBuffer bytes = readAt(content, index * kBlockSize, count, files);
  const ReadBuffer slot = readAt(hashes, index * kDigestSize, kDigestSize, files);
  // Only what was read is digested: a file that shrank since it was kept is refused here.
  if (static_cast<std::int64_t>(bytes.size()) != count ||
      static_cast<std::int64_t>(slot.size()) != kDigestSize ||
      lowercaseHex(slot.view()) != Sha256::hex(bytes.view())) {
    throw unverifiableCopy();
  }
  return bytes;
}

}  // namespace kessa
