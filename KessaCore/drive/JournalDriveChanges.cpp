// The file changes of a journal drive: each is recorded by the tree in one transaction with its
// journal command before it returns, then the worker is woken to upload it later.
#include <algorithm>
#include <functional>

#include "KessaCore/drive/JournalDrive.h"
#include "platform/Cancelled.h"

namespace kessa {

void JournalDrive::prepareParent(const std::string& path) {
  const FileEntry parent = namespace_->localEntry(NamespaceStore::parentPath(path));
  try {
    namespace_->requireListed(parent.inode);
  } catch (const KessaFailure& failure) {
    if (!failure.is(KessaFailure::kUnavailable)) throw;
    list(parent.inode);
  }
}

std::uint64_t JournalDrive::activeGeneration() {
  MutexLock lock(mutex_);
  requireActive();
  return lifecycle_;
}

void JournalDrive::changed() {
  MutexLock lock(mutex_);
  wake();
}

void JournalDrive::withRoom(const std::function<void()>& change) {
  const double giveUp = clock_.monotonicSeconds() + kLongestRoomWait;
  for (;;) {
    std::uint64_t commits = 0;
    {
      MutexLock lock(mutex_);
      commits = commits_;
    }
    try {
      change();
      return;
    } catch (const KessaFailure& failure) {
      if (!failure.is(KessaFailure::kNoSpace) ||
          failure.message() != MutationJournal::kJournalFull) {
        throw;
      }
      std::stop_token signal;
      double wait = 0;
      {
        MutexLock lock(mutex_);
        // Room comes only from a worker that is committing receipts: offline, blocked, stopped
        // or standing still, waiting cannot help.
        const double now = clock_.monotonicSeconds();
        if (!usable() || available_ != true || failure_ || !worker_ || !lastCommit_) throw;
        wait = std::min(giveUp, *lastCommit_ + kProgressSeconds) - now;
        if (wait <= 0) throw;
        // A receipt committed since the change failed may have made room already.
        if (commits_ != commits) continue;
        signal = roomSignal_.get_token();
      }
      try {
        clock_.sleepFor(wait, signal);
      } catch (const Cancelled&) {
        // A receipt committed, or the drive's state changed: look again.
      }
    }
  }
}

void JournalDrive::loadFor(std::uint64_t generation, const std::function<void()>& load) {
  try {
    load();
  } catch (...) {
    // A listing cut short by a stop reports the stop, not the cancellation.
    requireActiveIn(generation);
    throw;
  }
  // Listing may have let a stop (and a new start) in.
  requireActiveIn(generation);
}

FileEntry JournalDrive::create(const std::string& path, bool directory) {
  const std::uint64_t generation = activeGeneration();
  loadFor(generation, [&] { prepareParent(path); });
  FileEntry entry;
  withRoom([&] { entry = namespace_->localCreate(path, directory); });
  changed();
  return entry;
}

void JournalDrive::sync() {
  activeGeneration();
  journal_->sync();
}

FileEntry JournalDrive::write(const std::string& inode, std::int64_t offset, ByteView bytes) {
  activeGeneration();
  FileEntry entry;
  withRoom([&] { entry = namespace_->localWrite(inode, offset, bytes); });
  changed();
  return entry;
}

FileEntry JournalDrive::truncate(const std::string& inode, std::int64_t length) {
  activeGeneration();
  FileEntry entry;
  withRoom([&] { entry = namespace_->localTruncate(inode, length); });
  changed();
  return entry;
}

FileEntry JournalDrive::metadata(const std::string& inode, std::optional<std::int64_t> mode,
                                 const std::optional<std::map<std::string, std::string>>& xattrs) {
  activeGeneration();
  FileEntry entry;
  withRoom([&] { entry = namespace_->localMetadata(inode, mode, xattrs); });
  changed();
  return entry;
}

FileEntry JournalDrive::setModified(const std::string& inode, double value) {
  activeGeneration();
  FileEntry entry;
  withRoom([&] { entry = namespace_->localSetModified(inode, value); });
  changed();
  return entry;
}

void JournalDrive::remove(const std::string& inode) {
  const std::uint64_t generation = activeGeneration();
  const FileEntry item = namespace_->localEntry(inode, false);
  // The tree must know a folder's children to tell whether it is empty.
  loadFor(generation, [&] {
    if (item.kind == "directory") list(inode);
  });
  withRoom([&] { namespace_->localDelete(inode); });
  changed();
}

FileEntry JournalDrive::rename(const std::string& inode, const std::string& destination,
                               const std::optional<std::string>& replacing) {
  const std::uint64_t generation = activeGeneration();
  loadFor(generation, [&] {
    prepareParent(destination);
    const FileEntry item = namespace_->localEntry(inode, false);
    // A folder moves with its loaded subtree.
    if (item.kind == "directory") list(inode);
  });
  FileEntry entry;
  withRoom([&] { entry = namespace_->localRename(inode, destination, replacing); });
  changed();
  return entry;
}

FileEntry JournalDrive::restoreLocalVersion(const LocalHistoryRestore& request) {
  activeGeneration();
  request.checkBelongs(identity_, drive_);
  FileEntry restored;
  withRoom([&] {
    restored = namespace_->restoreLocalVersion(request.id, request.expected, request.version);
  });
  MutexLock lock(mutex_);
  checked_.clear();
  checkedFiles_.clear();
  wake();
  return restored;
}

}  // namespace kessa
