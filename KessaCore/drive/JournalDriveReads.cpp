// Reads of a journal drive: the file as the user saved it, the remote base version with every
// pending write laid over it; mount reads of unchanged files try the caches first and read ahead
// on a miss.
#include <algorithm>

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
  if (auto cached = client_.cachedRead(*remote, offset, wanted)) return std::move(*cached);
  // The bytes fetched beyond `wanted` stay in the caches for the reads that follow.
  const std::int64_t fetch =
      readAhead_.length(inode + ":" + *remote->head, offset, wanted, remote->size);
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
    if (const auto placed = client_.cachedReadInto(*remote, offset, wanted, into)) return *placed;
  }
  return MountDrive::readForMountInto(inode, offset, length, into);
}

}  // namespace kessa
