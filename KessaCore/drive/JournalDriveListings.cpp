// Entries and listings of a journal drive: always answered from the journal's tree, which is
// kept fresh from the service within fixed bounds (one shared listing per folder in flight, none
// within the freshness window) and from the offline copies when the service cannot be reached.
#include "KessaCore/client/procedures/FileProcedures.h"
#include "KessaCore/drive/JournalDrive.h"
#include "KessaCore/network/ImportRetryPolicy.h"
#include "platform/Cancelled.h"

namespace kessa {

namespace {

bool isFolder(const FileEntry& entry) { return entry.kind == "directory"; }

}  // namespace

void JournalDrive::remoteDidChange() {
  std::vector<std::shared_ptr<ListTask>> inFlight;
  {
    MutexLock lock(mutex_);
    ++remoteGeneration_;
    checked_.clear();
    checkedFiles_.clear();
    for (const auto& [inode, task] : directories_) inFlight.push_back(task);
  }
  for (const auto& task : inFlight) task->settle();
  // Refreshes that ended meanwhile may have marked entries.
  MutexLock lock(mutex_);
  checked_.clear();
  checkedFiles_.clear();
}

FileEntry JournalDrive::entry(const std::string& inode) {
  {
    MutexLock lock(mutex_);
    requireActive();
  }
  return namespace_->localEntry(inode, true);
}

std::vector<FileEntry> JournalDrive::list(const std::string& inode) { return listed(inode, true); }

std::vector<FileEntry> JournalDrive::listed(const std::string& inode, bool children) {
  std::uint64_t generation = 0;
  std::shared_ptr<ListTask> joined;
  std::optional<bool> available;
  bool unanswered = false;
  {
    MutexLock lock(mutex_);
    requireActive();
    generation = lifecycle_;
    if (const auto found = directories_.find(inode); found != directories_.end()) {
      joined = found->second;
    }
    available = available_;
    unanswered = listingsUnanswered_;
  }
  // While the service leaves listings unanswered, a name looked up in a folder the tree has
  // listed is answered from the tree at once and the refresh it is due runs meanwhile: a stalled
  // service never holds up a create or an open.
  if (!children && unanswered && available == true && listedInTree(inode)) {
    if (!joined) refreshInBackground(inode, generation);
    return {};
  }
  if (joined) {
    joined->wait();
    return treeChildren(inode, children);
  }
  if (available == true) return listFresh(inode, generation, children);
  try {
    offlineListing(inode);
    return treeChildren(inode, children);
  } catch (const KessaFailure& failure) {
    if (!failure.is(KessaFailure::kUnavailable)) throw;
    MutexLock lock(mutex_);
    if (available_ == false) throw;
  }
  // Never loaded and the network may be usable after all: ask the service.
  return listFresh(inode, generation, children);
}

std::vector<FileEntry> JournalDrive::treeChildren(const std::string& inode, bool children) {
  if (children) return namespace_->localChildren(inode);
  namespace_->requireListed(inode);
  return {};
}

std::vector<FileEntry> JournalDrive::listFresh(const std::string& inode, std::uint64_t generation,
                                               bool children) {
  std::shared_ptr<ListTask> task;
  // A folder merged within the window whose files have since been dropped to make room in the
  // tree is no longer listed: it is fetched again at once, not refused until the window ends.
  for (bool unlisted = false;; unlisted = true) {
    const auto due = [&]() REQUIRES(mutex_) {
      const auto merged = checked_.find(inode);
      return unlisted || merged == checked_.end() ||
             clock_.monotonicSeconds() - merged->second >= kFreshSeconds;
    };
    bool fresh = false;
    {
      MutexLock lock(mutex_);
      fresh = !due();
    }
    if (!fresh) {
      // A folder with a change of its own waiting is what the tree says (refreshDirectory
      // fetches nothing for it): answered here, a create or stat in a folder being filled costs
      // no hand-off to a listing thread and back.
      if (namespace_->isLocallyModified(inode)) return treeChildren(inode, children);
      MutexLock lock(mutex_);
      if (due()) {
        task = ListTask::start(
            tasks_, [this, inode](std::stop_token stop) { return refreshDirectory(inode, stop); });
        directories_[inode] = task;
      }
    }
    if (task) break;
    try {
      return treeChildren(inode, children);
    } catch (const KessaFailure& failure) {
      if (!failure.is(KessaFailure::kUnavailable)) throw;
    }
  }
  std::exception_ptr failure;
  try {
    task->wait();
  } catch (...) {
    failure = std::current_exception();
  }
  {
    MutexLock lock(mutex_);
    // A task of an earlier lifecycle never removes one made after a stop.
    if (const auto found = directories_.find(inode);
        lifecycle_ == generation && found != directories_.end() && found->second == task) {
      directories_.erase(found);
    }
  }
  if (failure) std::rethrow_exception(failure);
  return treeChildren(inode, children);
}

bool JournalDrive::answersFromTree(const std::string& inode) {
  MutexLock lock(mutex_);
  if (available_ != true || directories_.contains(inode)) return false;
  const auto merged = checked_.find(inode);
  return merged != checked_.end() && clock_.monotonicSeconds() - merged->second < kFreshSeconds;
}

bool JournalDrive::listedInTree(const std::string& inode) {
  try {
    return namespace_->requireNode(inode, false).listed;
  } catch (const KessaFailure&) {
    return false;
  }
}

void JournalDrive::refreshInBackground(const std::string& inode, std::uint64_t generation) {
  MutexLock lock(mutex_);
  if (lifecycle_ != generation || directories_.contains(inode)) return;
  const auto merged = checked_.find(inode);
  if (merged != checked_.end() && clock_.monotonicSeconds() - merged->second < kFreshSeconds) {
    return;
  }
  // The task leaves the folder's slot when it ends, as a waiting listing would have it leave.
  auto self = std::make_shared<std::weak_ptr<ListTask>>();
  directories_[inode] = ListTask::start(tasks_, [this, inode, generation,
                                                 self](std::stop_token stop) {
    bool done = false;
    try {
      done = refreshDirectory(inode, stop);
    } catch (...) {
      // Nobody waits on this listing: a failed one is asked for again when next due.
    }
    MutexLock ended(mutex_);
    if (const auto found = directories_.find(inode);
        lifecycle_ == generation && found != directories_.end() && found->second == self->lock()) {
      directories_.erase(found);
    }
    return done;
  });
  *self = directories_[inode];
}

bool JournalDrive::refreshDirectory(const std::string& inode, std::stop_token stop) {
  if (namespace_->isLocallyModified(inode)) return true;
  const auto remote = namespace_->remoteEntry(inode);
  if (!remote) return true;
  const std::int64_t treeGeneration = namespace_->namespaceGeneration();
  try {
    std::uint64_t notices = 0;
    // Whether the folder's last fetch began with no remote change told of since.
    bool quietSincePrevious = false;
    {
      MutexLock lock(mutex_);
      notices = remoteGeneration_;
      const auto previous = fetchedAt_.find(inode);
      quietSincePrevious = previous != fetchedAt_.end() && previous->second == notices;
      fetchedAt_[inode] = notices;
    }
    const double askedAt = clock_.wallSeconds();
    const JournalDirectorySnapshot reply =
        client_.call(FileProcedures::directorySnapshot(drive_, remote->inode), stop);
    if (reply.directory.inode != remote->inode) {
      throw KessaFailure(KessaFailure::kInvalidData, kForeignDirectory);
    }
    {
      MutexLock lock(mutex_);
      listingsUnanswered_ = false;
    }
    Cancelled::check(stop);
    // The files the tree now shows as listed need no "stat" within the window either.
    std::vector<std::string> shown;
    bool applied = namespace_->remember(reply.entries, reply.directory, treeGeneration, &shown);
    if (!applied && !namespace_->requireNode(inode, false).listed) {
      // The tree changed during the fetch (another listing, a receipt), but a folder it never
      // listed has nothing else to answer from: its listing goes in as of when it was asked for.
      applied = namespace_->rememberAsOf(reply.entries, reply.directory, askedAt, &shown);
    }
    MutexLock lock(mutex_);
    if (remoteGeneration_ == notices) {
      const double now = clock_.monotonicSeconds();
      if (applied) {
        checked_[inode] = now;
        for (const std::string& file : shown) checkedFiles_[file] = now;
      } else if (quietSincePrevious) {
        // Refused because the tree changed during the fetch (this drive's own changes and
        // upload receipts) a second time with no remote change told of in between: the
        // refusal spares the folder a fetch within the window. Fetched again at once, a folder
        // that takes files while earlier ones upload would be listed whole for every file made
        // in it. A first refusal after a notice (or ever) is fetched again at once.
        checked_[inode] = now;
      }
    }
    return true;
  } catch (const std::exception& failure) {
    // With no room to merge the listing, the tree answers as it stands, fresh or not; a folder
    // it does not list has nothing to answer from, and a change there is refused as the disk
    // full it is.
    if (diskFull(failure)) {
      if (listedInTree(inode)) return true;
      throw;
    }
    if (!ImportRetryPolicy::retryable(failure)) throw;
    {
      MutexLock lock(mutex_);
      listingsUnanswered_ = true;
    }
    offlineListing(inode);
    return true;
  }
}

void JournalDrive::offlineListing(const std::string& inode) {
  const FileEntry folder = namespace_->localEntry(inode, false);
  const auto remote = namespace_->remoteEntry(inode);
  const std::string identity = remote ? remote->inode : folder.inode;
  // A failure of the store only counts when the tree cannot answer either.
  std::exception_ptr held;
  if (const auto& store = client_.offlineFilesStore()) {
    try {
      const auto saved = store->directory(identity_, folder.path);
      if (saved && saved->entry.inode == identity) namespace_->rememberOfflineDirectory(*saved);
    } catch (...) {
      held = std::current_exception();
    }
  }
  try {
    namespace_->requireListed(inode);
  } catch (...) {
    if (held) std::rethrow_exception(held);
    throw;
  }
}

FileEntry JournalDrive::refreshedEntry(const std::string& inode) {
  std::optional<bool> pending;
  return refreshed(inode, pending);
}

MountDrive::HeldEntry JournalDrive::refreshedHeldEntry(const std::string& inode) {
  std::optional<bool> pending;
  FileEntry entry = refreshed(inode, pending);
  return withHeldUnless(std::move(entry), pending);
}

FileEntry JournalDrive::refreshed(const std::string& inode, std::optional<bool>& pending) {
  std::optional<bool> available;
  {
    MutexLock lock(mutex_);
    requireActive();
    available = available_;
  }
  // The node as last committed, read without the journal's lock: a mount read refreshes its
  // file's entry before every read, and must not wait behind a replay's synced commit. Whatever
  // changes the tree below reads it again under the lock.
  NamespaceNode node = namespace_->requireNode(inode, true);
  if (available != true && !isFolder(node.entry)) {
    std::optional<FileEntry> parent;
    try {
      parent = namespace_->localEntry(NamespaceStore::parentPath(node.entry.path));
    } catch (const KessaFailure&) {
      // No parent in the tree: the entry stands as it is.
    }
    if (parent) {
      offlineListing(parent->inode);
      node = namespace_->requireNode(inode, true);
    }
  }
  const FileEntry& entry = node.entry;
  if (isFolder(entry)) {
    list(inode);
    return namespace_->localEntry(inode, true);
  }
  if (!node.deleted) pending = node.last.has_value();
  {
    MutexLock lock(mutex_);
    if (available_ != true) return entry;
  }
  // A removed or locally changed file, or one the service never had, is what the tree says.
  if (node.deleted || node.dirty() || !node.base) return entry;
  const FileEntry& remote = *node.base;
  {
    MutexLock lock(mutex_);
    const auto confirmed = checkedFiles_.find(inode);
    if (confirmed != checkedFiles_.end() &&
        clock_.monotonicSeconds() - confirmed->second < kFreshSeconds) {
      return entry;
    }
  }
  // Asked again below, the tree may answer another state.
  pending.reset();
  const std::int64_t treeGeneration = namespace_->namespaceGeneration();
  std::uint64_t generation = 0;
  std::uint64_t notices = 0;
  {
    MutexLock lock(mutex_);
    generation = lifecycle_;
    notices = remoteGeneration_;
  }
  try {
    const FileEntry reply = client_.call(FileProcedures::statInode(drive_, remote.inode));
    requireActiveIn(generation);
    if (reply.inode != remote.inode || isFolder(reply)) {
      throw KessaFailure(KessaFailure::kInvalidData, kForeignFile);
    }
    bool quiet = false;
    {
      MutexLock lock(mutex_);
      quiet = remoteGeneration_ == notices;
    }
    if (quiet && namespace_->remember({reply}, std::nullopt, treeGeneration)) {
      MutexLock lock(mutex_);
      checkedFiles_[inode] = clock_.monotonicSeconds();
    }
  } catch (const std::exception& error) {
    const auto* failure = dynamic_cast<const KessaFailure*>(&error);
    if (failure && failure->is(KessaFailure::kNotFound)) {
      // The service does not know the file: keep the tree's entry and ask again later.
      MutexLock lock(mutex_);
      if (!usable() || lifecycle_ != generation) {
        throw KessaFailure(KessaFailure::kConflict, kNotActive);
      }
      if (remoteGeneration_ == notices) checkedFiles_[inode] = clock_.monotonicSeconds();
    } else if (!ImportRetryPolicy::retryable(error) && !diskFull(error)) {
      // Unless the service could not be asked, or the disk had no room to keep its reply: the
      // tree then answers as it stands.
      throw;
    }
  }
  return namespace_->localEntry(inode, true);
}

FileEntry JournalDrive::entryAt(const std::string& path) {
  std::optional<bool> pending;
  return located(path, pending);
}

MountDrive::HeldEntry JournalDrive::heldEntryAt(const std::string& path) {
  std::optional<bool> pending;
  FileEntry entry = located(path, pending);
  return withHeldUnless(std::move(entry), pending);
}

MountDrive::HeldEntry JournalDrive::withHeldUnless(FileEntry entry, std::optional<bool> pending) {
  // A live node without pending changes is the service's version, which it holds whole.
  if (pending == false) return HeldEntry{.entry = std::move(entry), .held = {}};
  return withHeld(std::move(entry));
}

FileEntry JournalDrive::located(const std::string& path, std::optional<bool>& pending) {
  {
    MutexLock lock(mutex_);
    requireActive();
  }
  if (path == "/") {
    const std::string root = namespace_->localEntry("/").inode;
    bool unanswered = false;
    {
      MutexLock lock(mutex_);
      unanswered = listingsUnanswered_;
    }
    // While listings go unanswered, a root the tree has listed answers from the tree.
    if (!unanswered || !listedInTree(root)) return refreshedEntry(root);
    listed(root, false);
    return namespace_->localEntry(root, true);
  }
  // The folder and the entry in one lookup: while the folder's listing is fresh, the tree
  // answers from them as they stand (a folder unlisted since, to make room, is listed again).
  JournalNamespace::PathNodes nodes = namespace_->pathNodes(path);
  if (nodes.folder && isFolder(nodes.folder->entry) && nodes.folder->listed &&
      answersFromTree(nodes.folder->entry.inode)) {
    if (!nodes.node) throw KessaFailure(KessaFailure::kNotFound, NamespaceStore::kNotFound);
    pending = nodes.node->last.has_value();
    return std::move(nodes.node->entry);
  }
  const std::string parentPath = NamespaceStore::parentPath(path);
  std::optional<FileEntry> parent;
  if (nodes.folder) parent = std::move(nodes.folder->entry);
  // Missing folders above are loaded from the top down, one listing each.
  if (!parent) parent = entryAt(parentPath);
  if (!isFolder(*parent)) throw KessaFailure(KessaFailure::kNotFound, kParentNotFolder);
  listed(parent->inode, false);
  return namespace_->localEntry(path);
}

FileEntry JournalDrive::resolvedEntry(const std::string& path) {
  try {
    return entryAt(path);
  } catch (const KessaFailure& failure) {
    if (!failure.is(KessaFailure::kNotFound) || path == "/") throw;
  }
  const FileEntry parent = resolvedEntry(NamespaceStore::parentPath(path));
  if (!isFolder(parent)) throw KessaFailure(KessaFailure::kNotFound, kParentNotFolder);
  listed(parent.inode, false);
  const std::string name = path.substr(path.rfind('/') + 1);
  auto match = namespace_->foldedChild(parent.path, name);
  if (!match) throw KessaFailure(KessaFailure::kNotFound, NamespaceStore::kNotFound);
  return std::move(*match);
}

}  // namespace kessa
