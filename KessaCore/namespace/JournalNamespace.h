// The namespace of one drive's write journal: the drive's tree as the user sees it through its
// pending local changes, kept in the journal's database beside the queue (fs_nodes, fs_links,
// fs_state; docs/journal-namespace.md). It merges listings from the service and from offline
// copies, serves entries and sorted children, journals the seven local file operations, each in
// one transaction with the queue insert, and settles commit receipts into the tree as the
// journal's overlay during replay. Reads assemble a file's bytes from its base version and its
// saved writes; the local history lists the versions pending changes produce, and a restore
// journals a copy of one of them over the file.
//
// Paths are kept and looked up byte for byte as given, never normalised: a name written in
// decomposed Unicode stays so, and two names that differ only in their normal form are two
// files, as in a Linux folder (docs/journal-namespace.md, "Paths"). Every operation first creates
// the namespace once (its own transaction; refused with 409 kFinishQueue while the queue holds
// changes of the time before it), then runs as one operation of the journal under the journal's
// lock, in one "BEGIN IMMEDIATE" ... "COMMIT" for those that change the tree: a failure rolls
// everything back, queue rows included. Nothing is repaired: a damaged row fails every reader with
// 422 NamespaceStore::kIntegrity.
//
// Safe for concurrent use (the journal serializes every call). Attaches itself as the journal's
// overlay and detaches when it goes; the journal and the clock must outlive it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/client/procedures/JournalDirectorySnapshot.h"
#include "KessaCore/journal/JournalOverlay.h"
#include "KessaCore/journal/MutationJournal.h"
#include "KessaCore/namespace/FoldedNames.h"
#include "KessaCore/namespace/LocalFileHistory.h"
#include "KessaCore/namespace/NamespaceConflictPlan.h"
#include "KessaCore/namespace/NamespaceLinkMemo.h"
#include "KessaCore/namespace/NamespaceStore.h"
#include "KessaCore/namespace/VerifiedNodes.h"
#include "KessaCore/offline/OfflineDirectory.h"
#include "KessaCore/recovery/ExportSnapshot.h"
#include "KessaCore/recovery/JournalConflictPlan.h"
#include "KessaCore/recovery/JournalRecoveryFile.h"
#include "KessaCore/recovery/JournalSearchSnapshot.h"
#include "KessaCore/transfers/FileExportStage.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace kessa {

class JournalNamespace final : public JournalOverlay {
 public:
  static constexpr const char* kFinishQueue =
      "Finish the existing write queue before enabling its filesystem namespace.";

  // Told each path of a listing the tree leaves out (a name that cannot be a path element:
  // NamespaceMerge::rememberEntries), once per path while the namespace lives, outside the
  // journal's lock, on the thread that merged the listing.
  using LeftOutLog = std::function<void(const std::string& path)>;

  // Keep-both recovery reads its recovery files through `files`, which must outlive the
  // namespace.
  explicit JournalNamespace(MutationJournal& journal, const Clock& clock = Clock::system(),
                            LeftOutLog leftOut = {}, FileSystem& files = FileSystem::real());
  ~JournalNamespace() override;
  JournalNamespace(const JournalNamespace&) = delete;
  JournalNamespace& operator=(const JournalNamespace&) = delete;

  // The generation: it grows with every transaction that changes the tree, so a caller that
  // read it before fetching a listing can pass it to remember() to have a stale one refused.
  std::int64_t namespaceGeneration();
  // The live node's pending mark. Throws 404 NamespaceStore::kNotFound.
  bool isLocallyModified(const std::string& inode);

  // Merges `entries` from the service (with `directory`: its complete listing), leaving out the
  // entries the tree cannot hold (told to the LeftOutLog). Returns false, changing nothing, when
  // `generation` is given and the tree changed since, or the folder moved on the service while
  // it holds pending changes. Throws NamespaceMerge's failures; a failure
  // changes nothing. `shown`, when given, receives the inodes of the files that now show their
  // listed version (NamespaceMerge::rememberEntries).
  bool remember(const std::vector<FileEntry>& entries, const std::optional<FileEntry>& directory,
                std::optional<std::int64_t> generation = std::nullopt,
                std::vector<std::string>* shown = nullptr);
  // Merges `entries`, the complete listing of `directory` the service was asked for at
  // `askedAt` (wall seconds), whatever else the tree took in meanwhile: what it learned after
  // `askedAt` (other listings, receipts, removals) and what holds pending changes win over the
  // listing, and entries the tree cannot hold are left out as remember() leaves them. For a
  // folder never listed, whose listing remember() refuses whenever anything else
  // changed during its fetch, leaving nothing to answer from. Returns false, changing nothing,
  // when the folder moved on the service while it holds pending changes; throws as remember().
  bool rememberAsOf(const std::vector<FileEntry>& entries, const FileEntry& directory,
                    double askedAt, std::vector<std::string>* shown = nullptr);
  // Merges a listing kept with the offline copies (NamespaceMerge::rememberOfflineDirectory).
  void rememberOfflineDirectory(const OfflineDirectory& directory);

  // The live node at `path`. Throws 404 NamespaceStore::kNotFound. As committed() reads.
  FileEntry localEntry(const std::string& path);
  // The node of `inode` (deleted ones too when `includingRemoved`). Throws 404. As committed()
  // reads.
  FileEntry localEntry(const std::string& inode, bool includingRemoved);
  // The live nodes at `path` (not "/") and at the folder above it, read in one read transaction,
  // so both belong to one committed state; none for either without a live node. Throws the
  // lookup's 422.
  struct PathNodes {
    std::optional<NamespaceNode> folder;
    std::optional<NamespaceNode> node;
  };
  PathNodes pathNodes(const std::string& path);
  // The service's entry under the node (deleted nodes included); none for a node never listed.
  // Throws 404 for an unknown inode.
  std::optional<FileEntry> remoteEntry(const std::string& inode);
  // The service's entry under the live node of `inode` while the node has no pending mark, in
  // one lookup: what the user sees is that version unchanged. None for an unknown inode, a
  // deleted or changed node, and one never listed. Throws the lookup's 422. Reads the last
  // committed state without the journal's lock (MutationJournal::lookup), so it never waits
  // behind a replay's commit or a local change's sync.
  std::optional<FileEntry> unchangedBase(const std::string& inode);
  // The node of `inode` (deleted ones too) as the last commit left it; none for an unknown inode.
  // Throws the lookup's 422. Read as unchangedBase() reads, without the journal's lock, so that a
  // mount read's refresh of its entry never waits behind a replay's commit.
  std::optional<NamespaceNode> committedNode(const std::string& inode);
  // The node of `inode` as committedNode() reads it; 404 NamespaceStore::kNotFound for none or,
  // unless `includingRemoved`, a deleted one.
  NamespaceNode requireNode(const std::string& inode, bool includingRemoved);
  // The live children of a listed folder, sorted by name in canonical code-point order. Throws
  // 404 for no live node, 503 NamespaceOperations::kNotLoaded for a file or a folder never
  // listed.
  std::vector<FileEntry> localChildren(const std::string& inode);
  // Throws as localChildren() does, without reading the children: 404 for no live node, 503
  // NamespaceOperations::kNotLoaded for a file or a folder never listed. As committed() reads.
  void requireListed(const std::string& inode);
  // The live child of the folder at `folder` whose name equals `name` under Unicode simple case
  // folding (the first in byte order among several), from the folded names this namespace keeps
  // for the folder: built from its children once per change made elsewhere, and checked against
  // the tree, so its cost does not grow with the folder. None when there is none. Throws 404 for
  // no live folder, 503 for one never listed.
  std::optional<FileEntry> foldedChild(const std::string& folder, std::string_view name);
  // The bytes that hold data (NamespaceAllocation) of the live files among the children of the
  // folder at `folder` (with `children`) or of the node of `inode` alone (without), by inode, for
  // each that has pending changes and holds less than its size: a file without pending changes
  // is the service's version and holds it whole. Only pending files are read, in one read
  // transaction, as committed() reads. Throws the lookup's 422.
  std::map<std::string, std::int64_t> heldBytes(const std::string& path, bool children);

  // The views the app takes of a journal, each in one read transaction so that it shows one
  // committed state while another process writes (NamespaceViews lists their failures): the
  // saved tree below the folder at `path`, one level or the whole subtree, sorted; the
  // service's version under a file, before it is kept offline; every node with the generation;
  // the files, removed ones included, whose unsent changes can be saved elsewhere.
  std::vector<FileEntry> inspectFiles(const std::string& path, bool recursive);
  FileEntry uploadedEntry(const FileEntry& entry);
  JournalSearchSnapshot searchSnapshot();
  std::vector<FileEntry> recoverableFiles();
  // Stages the saved bytes of the file `entry` (with `historical`, of the local version it
  // names) into `stage` in one read transaction and returns the cloud ranges still missing
  // (NamespaceExport lists the failures); the caller copies them from the snapshot's base and
  // publishes the stage.
  ExportSnapshot stageExport(const FileEntry& entry, FileExportStage& stage, bool includingDeleted,
                             bool historical, std::stop_token stop = {});

  // The local file operations (NamespaceOperations lists their failures); each returns the
  // node's entry after the change and is durable when it returns.
  FileEntry localCreate(const std::string& path, bool directory);
  FileEntry localWrite(const std::string& inode, std::int64_t offset, ByteView bytes);
  FileEntry localTruncate(const std::string& inode, std::int64_t length);
  FileEntry localMetadata(const std::string& inode, std::optional<std::int64_t> mode,
                          const std::optional<std::map<std::string, std::string>>& xattrs);
  FileEntry localSetModified(const std::string& inode, double value);
  void localDelete(const std::string& inode);
  FileEntry localRename(const std::string& inode, const std::string& destination,
                        const std::optional<std::string>& replacing = std::nullopt);

  // Keep-both recovery of a change blocked by a conflict (NamespaceConflictPlan and
  // NamespaceKeepBoth list the failures). The app opens the journal for writing while the drive
  // is not mounted, plans, loads the folders the plan names (completeRecoveryDirectory), saves
  // the local versions outside the journal and hands the plan back to keepBoth, which refuses
  // with 412 when the plan no longer holds.
  using CopySource = NamespaceConflictPlan::CopySource;
  // The plan for the blocked change `id`, in one read transaction; `source` says what keepBoth
  // will be given, for the room check: a journal copy or only the recovery files.
  JournalConflictPlan conflictPlan(const Uuid& id, CopySource source);
  // Recovers `id` in one write transaction and returns the new copies' entries. With
  // `originalJournal` (a folder holding a copy of this journal's database, opened read-only and
  // checked to carry this journal's identity and drive first) each copy clones its cloud
  // version and replays its own edits from the copy; without it each recovery file is queued
  // whole. Throws, besides NamespaceKeepBoth's failures, those of opening and checking the copy
  // (JournalDatabase::openReader, JournalInspector::validateIdentity) and 422
  // NamespaceStore::kIntegrity when this journal has no identity row.
  std::vector<FileEntry> keepBoth(const Uuid& id, const JournalConflictPlan& plan,
                                  const std::vector<JournalRecoveryFile>& files,
                                  const std::vector<FileEntry>& cloudEntries,
                                  const std::optional<std::filesystem::path>& originalJournal,
                                  std::stop_token stop = {});
  // Merges the service's complete listing of the unloaded folder `directory`, in one write
  // transaction (NamespaceKeepBoth::completeDirectory).
  void completeRecoveryDirectory(const FileEntry& directory,
                                 const JournalDirectorySnapshot& snapshot);

  // The bytes of [offset, offset + length) of the node of `inode` (a deleted one too) as the
  // user saved them, cut at its visible size: the plan is made in one read transaction and its
  // base ranges are read afterwards through `client` (caches, offline copies, the service).
  // Throws NamespaceReadPlan's failures, readRanges' failures and Cancelled; writes nothing but
  // the one-time creation of the namespace.
  Bytes localBytes(const std::string& inode, std::int64_t offset, std::int64_t length,
                   KessaClient& client, std::stop_token stop = {});
  // The whole content of the live file `entry` names while it still shows exactly `entry`, from
  // saved bytes and the client's caches only: none, without a request, when a base range is not
  // held there. Does not create the namespace. Throws NamespaceReadPlan's failures (412 when the
  // file changed, 400 for one over 8 MiB).
  std::optional<Bytes> cachedLocalBytes(const FileEntry& entry, KessaClient& client);

  // One page of the local history of the file `entry` names (NamespaceHistory::fileHistory), in
  // one read transaction. Does not create the namespace. Throws NamespaceHistory's failures.
  LocalFileHistory fileHistory(const FileEntry& entry,
                               const std::optional<std::string>& before = std::nullopt,
                               std::stop_token stop = {});
  // Restores the local version `version` over the live file `expected` as new saved changes,
  // once per request `id` (NamespaceRestore::restore), in one transaction: a failure changes
  // nothing. Returns the restored file's entry. Throws NamespaceRestore's failures.
  FileEntry restoreLocalVersion(const Uuid& id, const FileEntry& expected, const FileEntry& version,
                                std::stop_token stop = {});

  // The journal's overlay (NamespaceReceipts): called by the replay under the journal's lock.
  void commitOverlay(HeldJournal& journal, const Uuid& id, ByteView response) override;
  std::optional<FileEntry> activityEntry(HeldJournal& journal, const Uuid& id) override;
  std::optional<std::int64_t> pendingBytes(HeldJournal& journal, const std::string& inode) override;

 private:
  // Creates the namespace's tables once, in a transaction of their own.
  static void enable(HeldJournal& journal);
  // Runs `body(HeldJournal&, NamespaceStore&)` as one journal operation: enabled first, then
  // inside "BEGIN IMMEDIATE" ... "COMMIT" when `writes`.
  // `verified`, when given, stands in for verified_ in the body's store.
  template <class Body>
  auto operation(bool writes, Body&& body, VerifiedNodes* verified = nullptr);
  // Runs `body(NamespaceStore&)`, which may only read, on the tree as last committed, without
  // the journal's lock (MutationJournal::lookup): a lookup every request makes must not wait
  // behind a replay's commit or a local change's sync. What a reply says is true of a committed
  // state, and every change checks its node again under the lock. Falls back to an operation of
  // the journal before the namespace exists or when that connection fails (and then also for a
  // failure of `body`, which the operation gives again).
  // With `snapshot`, the body runs inside one read transaction, so that every row it reads
  // belongs to one committed state.
  template <class Body>
  auto committed(Body&& body, bool snapshot = false);
  // As operation(), inside one read transaction ("BEGIN" ... "COMMIT"), so that every row the
  // body reads belongs to one committed state, also while another process writes.
  template <class Body>
  auto view(Body&& body);

  // Reads and verifies the present rows of the folder at `path` on the lookup connection, without
  // the journal's lock, keeping their nodes in `into`: the merge of a complete listing, which
  // reads them all again under the lock, then finds each row it meets unchanged there already
  // decoded, and the changes waiting behind it wait only for the rows' reading. A failure leaves
  // `into` as far as it got, for the merge to meet again under the lock.
  void verifyChildrenAhead(const std::string& path, VerifiedNodes& into);
  // Tells leftOut_ the paths it was not told yet.
  void tellLeftOut(const std::vector<std::string>& paths) EXCLUDES(leftOutMutex_);

  MutationJournal& journal_;
  const Clock& clock_;
  const LeftOutLog leftOut_;
  FileSystem& files_;
  // A store over the held journal that keeps names_ up to date and reads through `verified`
  // (verified_ when none).
  NamespaceStore storeOf(HeldJournal& journal, VerifiedNodes* verified = nullptr);

  // The links reads verified, used only inside the journal's exclusive().
  NamespaceLinkMemo links_;
  // The folded names of recently resolved folders, used only inside the journal's exclusive().
  FoldedNames names_;
  // Whether fs_link_bytes is known to exist (a committed operation made or found it), used only
  // inside the journal's exclusive().
  bool linkBytesKept_ = false;
  // The nodes of rows read lately, for every store of this namespace (safe for concurrent use).
  VerifiedNodes verified_;

  Mutex leftOutMutex_;
  std::set<std::string> toldLeftOut_ GUARDED_BY(leftOutMutex_);
};

}  // namespace kessa
