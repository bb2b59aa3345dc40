/*
 * Runs requests on the local file tree as operations of the journal and hands the actual work to
 * helper classes built on a NamespaceStore for that call. Changes go through operation(), in one
 * write transaction under the journal's lock. Reads go through view() when several queries must
 * agree, or through committed(), which tries the lookup connection first and falls back to the
 * lock. The functions that take a HeldJournal expect the lock to be held already. The folded
 * names, the verified nodes and linkBytesKept_ are shared between calls.
 */
#include "KessaCore/namespace/JournalNamespace.h"

#include <limits>

#include "KessaCore/journal/JournalTransaction.h"
#include "KessaCore/namespace/NamespaceAllocation.h"
#include "KessaCore/namespace/NamespaceConflictPlan.h"
#include "KessaCore/namespace/NamespaceExport.h"
#include "KessaCore/namespace/NamespaceHistory.h"
#include "KessaCore/namespace/NamespaceKeepBoth.h"
#include "KessaCore/namespace/NamespaceMerge.h"
#include "KessaCore/namespace/NamespaceOperations.h"
#include "KessaCore/namespace/NamespaceReadPlan.h"
#include "KessaCore/namespace/NamespaceReceipts.h"
#include "KessaCore/namespace/NamespaceRestore.h"
#include "KessaCore/namespace/NamespaceViews.h"

namespace kessa {

JournalNamespace::JournalNamespace(MutationJournal& journal, const Clock& clock, LeftOutLog leftOut,
                                   FileSystem& files)
    : journal_(journal), clock_(clock), leftOut_(std::move(leftOut)), files_(files) {
  journal_.setOverlay(this);
}

JournalNamespace::~JournalNamespace() { journal_.setOverlay(nullptr); }

// The tables can only be created while no row waits in the queue; blocked rows count as pending
// and stop it too. Check and creation share one immediate transaction, so no other connection can
// queue a write between them.
void JournalNamespace::enable(HeldJournal& journal) {
  if (journal.overlayEnabled()) return;
  JournalTransaction::run(journal.database(), JournalTransaction::Mode::immediate, [&] {
    if (journal.snapshot().pending != 0) {
      throw KessaFailure(KessaFailure::kConflict, kFinishQueue);
    }
    NamespaceStore::createTables(journal.database());
  });
  // Set after the commit, so that a failed creation leaves the overlay off and the next operation
  // tries again.
  journal.setOverlayEnabled(true);
}

NamespaceStore JournalNamespace::storeOf(HeldJournal& journal, VerifiedNodes* verified) {
  return NamespaceStore(journal.database(), journal.drive(), journal.maxNamespaceBytes(), &names_,
                        verified != nullptr ? verified : &verified_);
}

// Puts `body` under the journal's lock, after enable(). With `writes` it runs inside one immediate
// transaction, so whatever it throws undoes all it wrote. Without, no transaction is opened:
// `body` is free to begin its own, as view() and keepBoth() do, which it could not inside another.
template <class Body>
auto JournalNamespace::operation(bool writes, Body&& body, VerifiedNodes* verified) {
  return journal_.exclusive([&](HeldJournal& journal) {
    enable(journal);
    NamespaceStore store = storeOf(journal, verified);
    if (!writes) return body(journal, store);
    // Suppose a change moved the names from generation 7 to 8 and then rolled back. Another
    // process may next commit its own 8, and the names would seem up to date while lacking its
    // files; so any failure drops them.
    try {
      if (!linkBytesKept_) {
        // Once: a journal of an earlier build gets its byte counts before its first change.
        JournalTransaction::run(journal.database(), JournalTransaction::Mode::immediate,
                                [&] { store.keepLinkBytes(); });
        // Reached only once that transaction has committed, so a failure leaves the step for the
        // next change. Being apart from the body's transaction, the counts survive a body that
        // rolls back.
        linkBytesKept_ = true;
      }
      return JournalTransaction::run(journal.database(), JournalTransaction::Mode::immediate,
                                     [&] { return body(journal, store); });
    } catch (...) {
      // The rollback may have taken back a generation the names follow.
      names_.forget();
      throw;
    }
  });
}

// `body` may run twice: any std::exception on the lookup connection, one thrown by `body` itself
// included, is dropped and the work repeated under the lock. It must therefore do nothing but read
// and return a value. `snapshot` is for bodies with more than one query, which then read one
// state.
template <class Body>
auto JournalNamespace::committed(Body&& body, bool snapshot) {
  // On the journal's lookup connection, so that a read never waits while a replay or a local
  // change holds the journal's lock across its commit.
  try {
    return journal_.lookup([&](JournalDatabase& database) {
      // The folded names are left out, as they allow one operation at a time and this connection
      // works without the journal's lock.
      NamespaceStore store(database, journal_.drive(), journal_.quotas().maxNamespaceBytes, nullptr,
                           &verified_);
      if (!snapshot) return body(store);
      return JournalTransaction::run(database, JournalTransaction::Mode::deferred,
                                     [&] { return body(store); });
    });
  } catch (const std::exception&) {
    // Before the namespace exists, or when that connection fails: as an operation of the
    // journal, whose failures are the ones this lookup gives.
  }
  return operation(false, [&](HeldJournal&, NamespaceStore& store) { return body(store); });
}

// The deferred transaction fixes one state of the database for all of `body`'s queries, so a
// commit by another process between two of them is not half seen.
template <class Body>
auto JournalNamespace::view(Body&& body) {
  return operation(false, [&](HeldJournal& journal, NamespaceStore& store) {
    return JournalTransaction::run(journal.database(), JournalTransaction::Mode::deferred,
                                   [&] { return body(journal, store); });
  });
}

std::int64_t JournalNamespace::namespaceGeneration() {
  return operation(false, [](HeldJournal&, NamespaceStore& store) { return store.generation(); });
}

bool JournalNamespace::isLocallyModified(const std::string& inode) {
  return operation(false, [&](HeldJournal&, NamespaceStore& store) {
    return store.require(inode, false).dirty();
  });
}

// The children themselves are thrown away; what counts is that reading them fills `into` before
// the journal's lock is taken, so the merge holds it for less time. A failure costs only that head
// start.
void JournalNamespace::verifyChildrenAhead(const std::string& path, VerifiedNodes& into) {
  try {
    journal_.lookup([&](JournalDatabase& database) {
      NamespaceStore(database, journal_.drive(), journal_.quotas().maxNamespaceBytes, nullptr,
                     &into)
          .children(path);
    });
  } catch (const std::exception&) {
    // Before the namespace exists, after close, or a row that does not verify: the merge meets
    // the same under the lock and answers for it there.
  }
}

bool JournalNamespace::remember(const std::vector<FileEntry>& entries,
                                const std::optional<FileEntry>& directory,
                                std::optional<std::int64_t> generation,
                                std::vector<std::string>* shown) {
  // Holds the folder's rows for this merge alone, however many: the shared bound would drop
  // them half-way through a large folder.
  VerifiedNodes folderNodes(std::numeric_limits<std::size_t>::max());
  // Has to come before operation(), which takes the lock this is meant to relieve. Without a
  // directory nothing is read ahead and the merge uses the shared nodes.
  if (directory) verifyChildrenAhead(directory->path, folderNodes);
  std::vector<std::string> leftOut;
  const bool merged = operation(
      true,
      [&](HeldJournal&, NamespaceStore& store) {
        leftOut.clear();
        return NamespaceMerge(store, clock_)
            .rememberEntries(entries, directory, generation, std::nullopt, shown, &leftOut);
      },
      directory ? &folderNodes : nullptr);
  // Told after the commit and outside the lock: a merge that throws reports nothing, and a slow
  // callback does not hold up the journal.
  tellLeftOut(leftOut);
  return merged;
}

// Differs from remember() in what dates the listing: the time it was asked for is passed on in
// place of a generation. A directory is required, so its children are read ahead in every case.
bool JournalNamespace::rememberAsOf(const std::vector<FileEntry>& entries,
                                    const FileEntry& directory, double askedAt,
                                    std::vector<std::string>* shown) {
  VerifiedNodes folderNodes(std::numeric_limits<std::size_t>::max());
  verifyChildrenAhead(directory.path, folderNodes);
  std::vector<std::string> leftOut;
  const bool merged = operation(
      true,
      [&](HeldJournal&, NamespaceStore& store) {
        leftOut.clear();
        return NamespaceMerge(store, clock_)
            .rememberEntries(entries, directory, std::nullopt, askedAt, shown, &leftOut);
      },
      &folderNodes);
  tellLeftOut(leftOut);
  return merged;
}

void JournalNamespace::rememberOfflineDirectory(const OfflineDirectory& directory) {
  std::vector<std::string> leftOut;
  operation(true, [&](HeldJournal&, NamespaceStore& store) {
    leftOut.clear();
    NamespaceMerge(store, clock_).rememberOfflineDirectory(directory, &leftOut);
  });
  tellLeftOut(leftOut);
}

// A path is told once in the lifetime of this object. If one merge leaves out /a and /b and the
// next /b and /c, the second calls leftOut_ for /c alone. leftOutMutex_ is released before the
// call, so the callback may itself cause another merge.
void JournalNamespace::tellLeftOut(const std::vector<std::string>& paths) {
  if (!leftOut_) return;
  for (const std::string& path : paths) {
    {
      MutexLock lock(leftOutMutex_);
      if (!toldLeftOut_.insert(path).second) continue;
    }
    leftOut_(path);
  }
}

FileEntry JournalNamespace::localEntry(const std::string& path) {
  const auto node = committed([&](NamespaceStore& store) { return store.liveAt(path); });
  if (!node) throw KessaFailure(KessaFailure::kNotFound, NamespaceStore::kNotFound);
  return node->entry;
}

FileEntry JournalNamespace::localEntry(const std::string& inode, bool includingRemoved) {
  return requireNode(inode, includingRemoved).entry;
}

// Both nodes come from one snapshot, so a rename in between cannot pair a folder with a child from
// another state. A missing one is left empty and not thrown.
JournalNamespace::PathNodes JournalNamespace::pathNodes(const std::string& path) {
  return committed(
      [&](NamespaceStore& store) {
        PathNodes nodes;
        nodes.folder = store.liveAt(NamespaceStore::parentPath(path));
        nodes.node = store.liveAt(path);
        return nodes;
      },
      true);
}

NamespaceNode JournalNamespace::requireNode(const std::string& inode, bool includingRemoved) {
  std::optional<NamespaceNode> node = committedNode(inode);
  if (!node || (node->deleted && !includingRemoved)) {
    throw KessaFailure(KessaFailure::kNotFound, NamespaceStore::kNotFound);
  }
  return std::move(*node);
}

std::map<std::string, std::int64_t> JournalNamespace::heldBytes(const std::string& path,
                                                                bool children) {
  // A file without pending changes, the common case, costs one lookup and no transaction.
  if (!children) {
    const auto node = committed([&](NamespaceStore& store) { return store.liveAt(path); });
    if (!node || !node->last || node->entry.isDirectory()) return {};
  }
  // Looks the node up again, because it may have changed since the check above, which was a
  // separate lookup.
  return committed(
      [&](NamespaceStore& store) {
        std::vector<NamespaceNode> pending;
        if (children) {
          pending = store.pendingChildren(path);
        } else if (std::optional<NamespaceNode> node = store.liveAt(path); node && node->last) {
          pending.push_back(std::move(*node));
        }
        std::map<std::string, std::int64_t> held;
        for (const NamespaceNode& node : pending) {
          if (node.entry.isDirectory()) continue;
          // Only a file held in part gets an entry. With size 1000 and 300 bytes held it is listed
          // with 300; with 1000 held it is left out, so an absent inode does not mean zero bytes.
          const std::int64_t bytes = NamespaceAllocation::heldBytes(node, store.pendingLinks(node));
          if (bytes < node.entry.size) held[node.entry.inode] = bytes;
        }
        return held;
      },
      true);
}

std::optional<FileEntry> JournalNamespace::remoteEntry(const std::string& inode) {
  return operation(
      false, [&](HeldJournal&, NamespaceStore& store) { return store.require(inode, true).base; });
}

std::optional<FileEntry> JournalNamespace::unchangedBase(const std::string& inode) {
  const std::optional<NamespaceNode> node = committedNode(inode);
  if (!node || node->deleted || node->dirty()) return std::nullopt;
  return node->base;
}

std::optional<NamespaceNode> JournalNamespace::committedNode(const std::string& inode) {
  return committed([&](NamespaceStore& store) { return store.byInode(inode); });
}

std::vector<FileEntry> JournalNamespace::localChildren(const std::string& inode) {
  return operation(false, [&](HeldJournal& journal, NamespaceStore& store) {
    return NamespaceViews(journal.database(), store).children(store.require(inode, false));
  });
}

void JournalNamespace::requireListed(const std::string& inode) {
  NamespaceViews::requireListed(requireNode(inode, false));
}

// First tries the kept names, then reads the folder. Names are only candidates, so every match is
// looked up with liveAt() before it is returned. With Readme kept for /docs, asking for README
// looks up /docs/Readme.
std::optional<FileEntry> JournalNamespace::foldedChild(const std::string& folder,
                                                       std::string_view name) {
  return operation(false, [&](HeldJournal&, NamespaceStore& store) -> std::optional<FileEntry> {
    const auto node = store.liveAt(folder);
    if (!node) throw KessaFailure(KessaFailure::kNotFound, NamespaceStore::kNotFound);
    NamespaceViews::requireListed(*node);
    const std::string prefix = folder == "/" ? "/" : folder + "/";
    // Has to precede the first use of the names: after another process's change it empties them,
    // and the folder is read again.
    names_.follow(store.generation());
    const auto found = [&]() -> std::optional<NamespaceNode> {
      const auto match = names_.match(folder, name);
      return match ? store.liveAt(prefix + *match) : std::nullopt;
    };
    // No match in a kept folder is final, since names do not go missing from it. A match whose
    // node is gone is not: a stale README sorts before a live Readme and hides it until the
    // rebuild below.
    if (names_.holds(folder)) {
      if (auto child = found()) return child->entry;
      // No match, or one that has left the folder since: only a fresh build can tell.
      if (!names_.match(folder, name)) return std::nullopt;
    }
    std::vector<std::string> children;
    for (const std::string& child : store.childPaths(folder)) {
      if (child.starts_with(prefix)) children.push_back(child.substr(prefix.size()));
    }
    names_.build(folder, children, store.generation());
    if (auto child = found()) return child->entry;
    return std::nullopt;
  });
}

std::vector<FileEntry> JournalNamespace::inspectFiles(const std::string& path, bool recursive) {
  return view([&](HeldJournal& journal, NamespaceStore& store) {
    return NamespaceViews(journal.database(), store).inspectFiles(path, recursive);
  });
}

FileEntry JournalNamespace::uploadedEntry(const FileEntry& entry) {
  return view([&](HeldJournal& journal, NamespaceStore& store) {
    return NamespaceViews(journal.database(), store).uploadedEntry(entry);
  });
}

JournalSearchSnapshot JournalNamespace::searchSnapshot() {
  return view([&](HeldJournal& journal, NamespaceStore& store) {
    return NamespaceViews(journal.database(), store).searchSnapshot();
  });
}

ExportSnapshot JournalNamespace::stageExport(const FileEntry& entry, FileExportStage& stage,
                                             bool includingDeleted, bool historical,
                                             std::stop_token stop) {
  // Staging happens inside the read transaction, so everything read for it belongs to one state of
  // the tree; the journal's lock is held until it ends.
  return view([&](HeldJournal& journal, NamespaceStore& store) {
    return NamespaceExport(journal, store).stage(entry, stage, includingDeleted, historical, stop);
  });
}

std::vector<FileEntry> JournalNamespace::recoverableFiles() {
  return view([&](HeldJournal& journal, NamespaceStore& store) {
    return NamespaceViews(journal.database(), store).recoverableFiles();
  });
}

FileEntry JournalNamespace::localCreate(const std::string& path, bool directory) {
  return operation(true, [&](HeldJournal& journal, NamespaceStore& store) {
    return NamespaceOperations(journal, store, clock_).create(path, directory);
  });
}

FileEntry JournalNamespace::localWrite(const std::string& inode, std::int64_t offset,
                                       ByteView bytes) {
  // Taken here, so that the journal's lock is not held across a large write's digest.
  const std::string digest = StagedPayloads::digestAhead(bytes);
  // The digest is empty for fewer than 131072 bytes, as those are not staged.
  return operation(true, [&](HeldJournal& journal, NamespaceStore& store) {
    return NamespaceOperations(journal, store, clock_).write(inode, offset, bytes, digest);
  });
}

FileEntry JournalNamespace::localTruncate(const std::string& inode, std::int64_t length) {
  return operation(true, [&](HeldJournal& journal, NamespaceStore& store) {
    return NamespaceOperations(journal, store, clock_).truncate(inode, length);
  });
}

FileEntry JournalNamespace::localMetadata(
    const std::string& inode, std::optional<std::int64_t> mode,
    const std::optional<std::map<std::string, std::string>>& xattrs) {
  return operation(true, [&](HeldJournal& journal, NamespaceStore& store) {
    return NamespaceOperations(journal, store, clock_).metadata(inode, mode, xattrs);
  });
}

FileEntry JournalNamespace::localSetModified(const std::string& inode, double value) {
  return operation(true, [&](HeldJournal& journal, NamespaceStore& store) {
    return NamespaceOperations(journal, store, clock_).setModified(inode, value);
  });
}

void JournalNamespace::localDelete(const std::string& inode) {
  operation(true, [&](HeldJournal& journal, NamespaceStore& store) {
    NamespaceOperations(journal, store, clock_).remove(inode);
  });
}

FileEntry JournalNamespace::localRename(const std::string& inode, const std::string& destination,
                                        const std::optional<std::string>& replacing) {
  return operation(true, [&](HeldJournal& journal, NamespaceStore& store) {
    return NamespaceOperations(journal, store, clock_).rename(inode, destination, replacing);
  });
}

JournalConflictPlan JournalNamespace::conflictPlan(const Uuid& id, CopySource source) {
  return view([&](HeldJournal& journal, NamespaceStore& store) {
    return NamespaceConflictPlan(journal, store, clock_).plan(id, source);
  });
}

std::vector<FileEntry> JournalNamespace::keepBoth(
    const Uuid& id, const JournalConflictPlan& plan, const std::vector<JournalRecoveryFile>& files,
    const std::vector<FileEntry>& cloudEntries,
    const std::optional<std::filesystem::path>& originalJournal, std::stop_token stop) {
  // operation(false) gives the lock without a transaction. With true, the write transaction would
  // have begun before the original could be opened. keepBoth() gets a null `original` when no path
  // was given.
  return operation(false, [&](HeldJournal& journal, NamespaceStore& store) {
    // Opened before the write transaction and closed after it ends, either way.
    const std::unique_ptr<JournalDatabase> original =
        originalJournal ? NamespaceKeepBoth::openOriginal(journal, *originalJournal) : nullptr;
    return JournalTransaction::run(journal.database(), JournalTransaction::Mode::immediate, [&] {
      return NamespaceKeepBoth(journal, store, clock_, files_)
          .keepBoth(id, plan, files, cloudEntries, original.get(), stop);
    });
  });
}

void JournalNamespace::completeRecoveryDirectory(const FileEntry& directory,
                                                 const JournalDirectorySnapshot& snapshot) {
  operation(true, [&](HeldJournal& journal, NamespaceStore& store) {
    NamespaceKeepBoth(journal, store, clock_, files_).completeDirectory(directory, snapshot);
  });
}

Bytes JournalNamespace::localBytes(const std::string& inode, std::int64_t offset,
                                   std::int64_t length, KessaClient& client, std::stop_token stop) {
  // Under the lock only the plan is made, from one state of the database. materialize() runs after
  // the lock is released, as it is given the client and may take long, so other operations go on
  // meanwhile.
  const NamespaceReadPlan plan = journal_.exclusive([&](HeldJournal& journal) {
    enable(journal);
    NamespaceStore store = storeOf(journal);
    return JournalTransaction::run(journal.database(), JournalTransaction::Mode::deferred, [&] {
      return NamespaceReadPlan::build(journal, store, links_, inode, offset, length, std::nullopt);
    });
  });
  std::optional<Bytes> bytes = plan.materialize(client, false, stop);
  if (!bytes) throw NamespaceStore::integrityFailure();
  return std::move(*bytes);
}

std::optional<Bytes> JournalNamespace::cachedLocalBytes(const FileEntry& entry,
                                                        KessaClient& client) {
  // Plans the whole of `entry`, from 0 to its size. Bytes that cannot be had come back as none,
  // where localBytes() throws.
  const NamespaceReadPlan plan = journal_.exclusive([&](HeldJournal& journal) {
    NamespaceStore store = storeOf(journal);
    return JournalTransaction::run(journal.database(), JournalTransaction::Mode::deferred, [&] {
      return NamespaceReadPlan::build(journal, store, links_, entry.inode, 0, entry.size, entry);
    });
  });
  return plan.materialize(client, true);
}

LocalFileHistory JournalNamespace::fileHistory(const FileEntry& entry,
                                               const std::optional<std::string>& before,
                                               std::stop_token stop) {
  return journal_.exclusive([&](HeldJournal& journal) {
    NamespaceStore store = storeOf(journal);
    return JournalTransaction::run(journal.database(), JournalTransaction::Mode::deferred, [&] {
      return NamespaceHistory(journal.database(), store).fileHistory(entry, before, stop);
    });
  });
}

FileEntry JournalNamespace::restoreLocalVersion(const Uuid& id, const FileEntry& expected,
                                                const FileEntry& version, std::stop_token stop) {
  return operation(true, [&](HeldJournal& journal, NamespaceStore& store) {
    return NamespaceRestore(journal, store, clock_).restore(id, expected, version, stop);
  });
}

// Runs under the caller's lock and inside its transaction, so it uses neither operation() nor a
// transaction of its own. What it catches is passed on after the names are dropped, as the
// caller's transaction may end in a rollback.
void JournalNamespace::commitOverlay(HeldJournal& journal, const Uuid& id, ByteView response) {
  if (!journal.overlayEnabled()) return;
  NamespaceStore store = storeOf(journal);
  // linkBytesKept_ is read but not set: until a write through operation() has set it, each commit
  // calls keepLinkBytes() again.
  try {
    // Inside the replay's transaction, which may still roll back: kept, not known kept.
    if (!linkBytesKept_) store.keepLinkBytes();
    NamespaceReceipts(journal, store, clock_).commit(id, response);
  } catch (...) {
    names_.forget();
    throw;
  }
}

std::optional<FileEntry> JournalNamespace::activityEntry(HeldJournal& journal, const Uuid& id) {
  // The tables may not exist while the overlay is off, so the store is not asked.
  if (!journal.overlayEnabled()) return std::nullopt;
  NamespaceStore store = storeOf(journal);
  return NamespaceReceipts(journal, store, clock_).activityEntry(id);
}

// None means that the bytes are not known, which a caller must not take for zero.
std::optional<std::int64_t> JournalNamespace::pendingBytes(HeldJournal& journal,
                                                           const std::string& inode) {
  if (!journal.overlayEnabled()) return std::nullopt;
  try {
    return storeOf(journal).linkBytes(inode);
  } catch (const KessaFailure&) {
    // A journal of an earlier build before its first change or commit here: not counted yet.
    return std::nullopt;
  }
}

}  // namespace kessa
