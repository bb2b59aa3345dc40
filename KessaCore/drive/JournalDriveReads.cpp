// Reads of a journal drive: the file as the user saved it, the remote base version with every
// pending write laid over it; mount reads of unchanged files try the caches first and read ahead
// on a miss.
#include <algorithm>
#include <exception>
#include <optional>
#include <stop_token>
#include <system_error>

#include "KessaCore/drive/JournalDrive.h"

namespace kessa {

Bytes JournalDrive::read(const std::string& inode, std::int64_t offset, std::int64_t length) {
  std::optional<bool> available;
  {
    MutexLock lock(mutex_);
    requireActive();
    available = available_;
  }
  // Without the service, the parent's offline listing must be in the tree before the plan.
  if (available != true) refreshedEntry(inode);
  return namespace_->localBytes(inode, offset, length, client_);
}

std::map<std::string, std::int64_t> JournalDrive::heldBytes(const std::string& path,
                                                            bool children) {
  {
    MutexLock lock(mutex_);
    requireActive();
  }
  return namespace_->heldBytes(path, children);
}

Bytes JournalDrive::readForMount(const std::string& inode, std::int64_t offset,
                                 std::int64_t length) {
  {
    MutexLock lock(mutex_);
    requireActive();
  }
  // One lookup: none for a removed or changed file, whose bytes only the journal's plan gives.
  const auto remote = namespace_->unchangedBase(inode);
  if (!remote || offset >= remote->size || length < 1 || !remote->head) {
    return read(inode, offset, length);
  }
  const std::int64_t wanted = std::min(remote->size - offset, length);
  if (auto cached = client_.cachedRead(*remote, offset, wanted)) {
    readAheadOf(inode, *remote, offset);
    return std::move(*cached);
  }
  // The bytes fetched beyond `wanted` stay in the caches for the reads that follow.
  const std::int64_t fetch =
      readAhead_.length(inode + ":" + *remote->head, offset, wanted, remote->size);
  // Started first, so the window ahead is on its way while this read waits for its own.
  readAheadOf(inode, *remote, offset);
  Bytes bytes = read(inode, offset, fetch);
  if (static_cast<std::int64_t>(bytes.size()) > wanted) {
    bytes.resize(static_cast<std::size_t>(wanted));
  }
  return bytes;
}

std::size_t JournalDrive::readForMountInto(const std::string& inode, std::int64_t offset,
                                           std::int64_t length, std::span<std::uint8_t> into) {
  {
    MutexLock lock(mutex_);
    requireActive();
  }
  // Only an unchanged version's cached bytes go straight over; the rest as readForMount.
  const auto remote = namespace_->unchangedBase(inode);
  if (remote && offset < remote->size && length >= 1 && remote->head) {
    const std::int64_t wanted = std::min(remote->size - offset, length);
    if (const auto placed = client_.cachedReadInto(*remote, offset, wanted, into)) {
      readAheadOf(inode, *remote, offset);
      return *placed;
    }
  }
  return MountDrive::readForMountInto(inode, offset, length, into);
}

void JournalDrive::readAheadOf(const std::string& inode, const FileEntry& remote,
                               std::int64_t offset) {
  const std::optional<ReadAhead::Window> window =
      readAhead_.ahead(inode + ":" + *remote.head, offset, remote.size);
  if (!window) return;
  try {
    tasks_.start([this, inode, window = *window](std::stop_token stop) {
      try {
        // Kept by the caches, as a read's own fetch is; the read that finds them missing after
        // a failure here fetches them itself and reports its own failure.
        (void)namespace_->localBytes(inode, window.offset, window.length, client_, stop);
      } catch (const std::exception&) {
      }
    });
  } catch (const std::system_error&) {
    // No thread for it: the reads fetch the window themselves when they come to it.
  }
}

}  // namespace kessa
