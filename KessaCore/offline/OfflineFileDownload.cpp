/*
 * Writes a file's chunks and their digests side by side, then reads everything back before
 * reporting success. The read-back pass feeds one running hash, so the returned checksum describes
 * what the files hold and not what the network delivered.
 */
#include "KessaCore/offline/OfflineFileDownload.h"

#include <algorithm>

#include "KessaCore/offline/OfflineBlockFile.h"
#include "KessaCore/offline/OfflineFiles.h"
#include "KessaCore/offline/UnverifiableCopy.h"
#include "KessaCore/transfers/FileRangeCopy.h"
#include "platform/Cancelled.h"
#include "platform/Sha256.h"

namespace kessa {

std::string OfflineFileDownload::download(const FileEntry& entry,
                                          const std::filesystem::path& folder, const Read& read,
                                          const Progress& progress, std::stop_token stop,
                                          FileSystem& files) {
  // The writer stores one digest per chunk, while verification reads one per block; different
  // sizes would put digests in the wrong slots.
  static_assert(FileRangeCopy::kChunkBytes == OfflineBlockFile::kBlockSize,
                "every chunk must be exactly one block");
  const UniqueFd content = OfflineBlockFile::open(folder / "content", true, files);
  const UniqueFd hashes = OfflineBlockFile::open(folder / "hashes", true, files);

  std::int64_t written = 0;
  FileRangeCopy::copy(
      {FileRangeCopy::Range{0, entry.size}}, read,
      [&](std::int64_t offset, Bytes bytes) {
        files.write(content.get(), bytes, offset);
        // Each slot follows from the offset alone: a chunk at 8 MiB is block 2, so its digest goes
        // to byte 64.
        const std::int64_t slot =
            offset / OfflineBlockFile::kBlockSize * OfflineBlockFile::kDigestSize;
        files.write(hashes.get(), Sha256::digest(bytes), slot);
        written += static_cast<std::int64_t>(bytes.size());
        progress(written);
      },
      stop);
  if (written != entry.size) throw unverifiableCopy();

  Sha256 whole;
  // An empty file skips this loop and yields the SHA-256 of no bytes.
  for (std::int64_t offset = 0; offset < entry.size; offset += OfflineBlockFile::kBlockSize) {
    Cancelled::check(stop);
    const std::int64_t count = std::min(entry.size - offset, OfflineBlockFile::kBlockSize);
    whole.update(OfflineBlockFile::verifiedBlock(
                     content, hashes, offset / OfflineBlockFile::kBlockSize, count, files)
                     .view());
  }
  files.sync(content.get());
  files.sync(hashes.get());
  // Flushing the files does not cover their names, so the folder holding the new entries is
  // flushed too.
  OfflineFiles::syncDirectory(folder, files);
  return whole.finishHex();
}

}  // namespace kessa
