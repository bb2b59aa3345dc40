// The object that serves one mounted drive in its journal host: it owns the drive's write journal
// and its namespace, answers entries and listings from the tree with bounded refreshes from the
// service, records every file change durably before answering, follows the network path, and
// uploads the saved changes in the background with its replay worker, which waits, blocks on a
// refused change and is released by retry() or by the app's "retry.json".
//
// Thread-safety: safe for concurrent use. One mutex guards the drive's state; it is never held
// across a journal call, a service request, a sleep or a wait for a task, so every operation
// reads the state it depends on again after each of those. Background work (the start, folder
// refreshes, the worker, the retry watcher, a stop, path reports) runs on the drive's own
// threads; destroying the drive cancels it all and waits for it, without closing the journal.
//
// Life: built (inactive, stopped) -> start() -> active -> stop() -> inactive -> start() ... ->
// close() (closed for good, journal closed). `lifecycle` grows by one with every stop, so a
// start, a path report, a refresh or a retry poll of an older lifecycle changes nothing.
//
// The upload phase (`Status::Phase`):
//   stopped  --start(), failure present-->              blocked
//   stopped  --start(), network usable-->               ready
//   stopped  --start(), network unusable or unknown-->  offline
//   any      --path lost / setNetworkAvailable(false), while active-->  offline
//   any      --a worker round begins-->                 uploading
//   uploading --head waits for its retry time-->        waiting
//   uploading --head refused / worker failed-->         blocked
//   uploading --journal idle, no wake() meanwhile-->    ready
//   any      --worker ends, active, network unusable--> offline
//   any      --worker ends inactive / stop ends-->      stopped
//
// Every operation but the constructor, status(), setNetworkAvailable(), remoteDidChange(),
// stop() and close() first requires the drive active (started, not stopping, not closed) and
// otherwise throws KessaFailure 409 kNotActive. Operations throw KessaFailure for what the
// journal, the namespace and the service refuse, TransportError when the service cannot be
// reached and Cancelled when a stop cut them short.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "KessaCore/caches/ReadAhead.h"
#include "KessaCore/client/KessaClient.h"
#include "KessaCore/drive/DriveTask.h"
#include "KessaCore/drive/JournalDriveStatus.h"
#include "KessaCore/drive/MountDrive.h"
#include "KessaCore/journal/FileSyncActivity.h"
#include "KessaCore/journal/JournalTransport.h"
#include "KessaCore/journal/MutationJournal.h"
#include "KessaCore/namespace/JournalNamespace.h"
#include "KessaCore/records/LocalHistoryRestore.h"
#include "platform/Clock.h"
#include "platform/Mutex.h"
#include "platform/PathMonitor.h"
#include "platform/TaskGroup.h"
#include "platform/Uuid.h"

namespace kessa {

class JournalDrive final : public MountDrive {
 public:
  using Status = JournalDriveStatus;
  using Phase = JournalDriveStatus::Phase;

  struct Options {
    // Watch the network path with a monitor of `monitors` while started; otherwise the caller
    // reports it with setNetworkAvailable().
    bool monitorNetwork = false;
    // Whether the network is usable before the first report; ignored with monitorNetwork.
    std::optional<bool> initialNetworkAvailable;
    // How saved changes reach the service; none: a CloudJournalTransport over the client.
    std::unique_ptr<JournalTransport> transport;
    // The recent-uploads log handed to every replay step; may be null, must outlive the drive.
    FileSyncActivity* activity = nullptr;
    // Makes the path monitors; none: PathMonitor::system.
    PathMonitor::Factory monitors;
    // A service on a loopback address counts as reachable whatever the path monitor says, so a
    // machine without a network still serves a local service; tests of the monitor turn it off.
    bool loopbackCountsAsNetwork = true;
    // Freshness windows, sleeps and retry times; must outlive the drive.
    const Clock* clock = &Clock::system();
    // The journal's quotas: kQuotas for every mounted drive; tests make them small.
    MutationJournal::Quotas quotas = MutationJournal::kDriveQuotas;
    // The journal's commits reach its log without a sync of their own and sync() makes them
    // durable (MutationJournal::syncOnRequest), for an owner that syncs before it acknowledges
    // a change as durable; otherwise each change is synced before it returns.
    bool syncOnRequest = false;
    // Told once each path of the service's listings that the drive leaves out, a name that
    // cannot be a path element (JournalNamespace::LeftOutLog); none: not told.
    JournalNamespace::LeftOutLog leftOut;
  };

  // The quotas of a mounted drive's journal.
  static constexpr MutationJournal::Quotas kQuotas = MutationJournal::kDriveQuotas;
  // A busy "writer.lock" (another process briefly holding the journal, as an offline-copy prune
  // does) is tried again for this long before the open's failure is thrown.
  static constexpr double kWriterBusySeconds = 2;
  // A folder or file confirmed with the service is not asked again within this window.
  static constexpr double kFreshSeconds = 2;
  // A worker waiting for a retry time steps again at least this often.
  static constexpr double kLongestSleep = 60;
  // A step the journal had no room to record (a full disk) is tried again after this long,
  // doubling up to kLongestSleep while the disk stays full; the queue is not blocked for it.
  static constexpr double kRoomRetrySeconds = 2;
  // The retry watcher reads "retry.json" this often while the queue is blocked.
  static constexpr double kRetryPollSeconds = 0.5;
  // A change that finds the journal full waits for uploads to make room for at most this long
  // in all, and only while the worker committed a receipt within the last kProgressSeconds.
  static constexpr double kLongestRoomWait = 30;
  static constexpr double kProgressSeconds = 5;

  static constexpr const char* kNotActive = "The drive is not active.";
  static constexpr const char* kClosing = "This drive is closing.";
  static constexpr const char* kQueueOwned = "Another operation owns this write queue.";
  static constexpr const char* kParentNotFolder = "Parent is not a directory.";
  static constexpr const char* kForeignDirectory =
      "The refreshed directory has an unexpected identity.";
  static constexpr const char* kForeignFile = "The refreshed file has an unexpected identity.";

  // Opens the write journal in `directory` (the drive's "write-journal" folder) for `client`'s
  // account and `drive`, with its namespace. Throws the journal's open failures
  // (MutationJournal::openWriter), after retrying a busy writer lock for kWriterBusySeconds;
  // nothing is kept then. `client` must outlive the drive.
  JournalDrive(std::filesystem::path directory, KessaClient& client, std::string drive,
               Options options);
  // Cancels the background work and waits for it; the journal is released, not closed first.
  ~JournalDrive() override;
  JournalDrive(const JournalDrive&) = delete;
  JournalDrive& operator=(const JournalDrive&) = delete;

  // Makes the drive active and returns the entry of "/": from the tree, else from the service's
  // "stat", else (on a transient failure) from the offline copy of "/". Concurrent callers share
  // one start. Starts the path monitor, the retry watcher (when a change blocks the queue) and
  // the worker. Throws 409 kClosing after close() or during a stop; Cancelled when a stop came
  // meanwhile; the tree's, the service's or the offline store's failure. A failed start leaves
  // the drive inactive.
  FileEntry start();
  // The phase with the journal's counts. Throws the journal's failures (409 after close()).
  Status status();
  // Whether the worker is sending saved changes now (phase uploading): the phase alone, without
  // the journal. Never throws.
  bool uploading() EXCLUDES(mutex_);
  // For a drive that does not monitor the network: whether it is usable. Ignored after close().
  void setNetworkAvailable(bool available);
  // Makes the drive inactive, cancels its background work and waits for it; concurrent callers
  // share one stop. Never throws. A stopped drive may be started again.
  void stop();
  // Stops the drive for good and closes the journal. Throws 409 MutationJournal::kInFlight when
  // a replay step still holds the journal.
  void close();
  // Releases the change that blocks the queue (or clears a failure of the worker itself) and
  // wakes the worker. Throws 409 kNotActive, 409 MutationJournal::kInFlight; nothing changes
  // then.
  void retry();

  // Entries and listings. A remote change notice: forgets every freshness and waits for the
  // folder refreshes in flight, so none of them marks anything fresh afterwards. Never throws.
  void remoteDidChange();
  // The tree's entry of `inode` (removed ones too), without network.
  FileEntry entry(const std::string& inode) override;
  // The tree's entry after a bounded refresh: a folder is listed, a file asked with "stat"
  // unless confirmed in the last kFreshSeconds, deleted, locally changed or only local; offline,
  // its parent's offline listing is taken first. Throws 422 kForeignFile for a reply of another
  // item.
  FileEntry refreshedEntry(const std::string& inode) override;
  // As refreshedEntry() with heldBytes(), without a lookup of its own for the bytes held when
  // the refresh read a live node with no pending change.
  HeldEntry refreshedHeldEntry(const std::string& inode) override;
  // The entry at `path`, loading each missing folder above it with one listing. Throws 404
  // kParentNotFolder, the tree's 404 for a name not in its folder.
  FileEntry entryAt(const std::string& path) override;
  // As entryAt() with heldBytes(), without a lookup of its own for the bytes held when the
  // entry was read from a fresh folder with no pending change.
  HeldEntry heldEntryAt(const std::string& path) override;
  // As entryAt(), and for each element not spelled so, the folder's child equal to it under
  // simple case folding (JournalNamespace::foldedChild): no folder is read whole for it, so the
  // cost does not grow with the folders. Throws entryAt()'s failures; 404 NamespaceStore::
  // kNotFound when some element has no match.
  FileEntry resolvedEntry(const std::string& path) override;
  // The live children of a folder, by name: from one shared "directory_snapshot" unless the
  // folder was merged in the last kFreshSeconds with no remote change notice since (a listing
  // the tree refused because it changed meanwhile counts too when no notice came since the
  // folder's previous fetch), from the offline copies and the tree when the service cannot be
  // reached. Throws 422 kForeignDirectory, the tree's 503 for a folder nothing could load,
  // Cancelled when a stop cut the listing short.
  std::vector<FileEntry> list(const std::string& inode) override;

  // Every change returned so far on disk (MutationJournal::sync): at once without
  // Options::syncOnRequest. Changes of other threads go on meanwhile, and syncs asked together
  // share one. Throws 409 kNotActive, the journal's sync failure.
  void sync() override;

  // File changes: each is in the journal when it returns (synced too without
  // Options::syncOnRequest), wakes the worker, and sends nothing itself
  // (a parent or folder never listed is listed first). One that finds the journal full
  // (507 MutationJournal::kJournalFull) while the worker is committing receipts waits for room
  // and is tried again (see kLongestRoomWait), holding no lock the worker needs; offline,
  // blocked, stopped, or when the uploads stand still, the 507 is thrown at once. Throw the
  // namespace's failures; 409 kNotActive also when the drive was stopped while a folder was
  // being listed.
  FileEntry create(const std::string& path, bool directory) override;
  FileEntry write(const std::string& inode, std::int64_t offset, ByteView bytes) override;
  FileEntry truncate(const std::string& inode, std::int64_t length) override;
  FileEntry metadata(const std::string& inode, std::optional<std::int64_t> mode,
                     const std::optional<std::map<std::string, std::string>>& xattrs) override;
  FileEntry setModified(const std::string& inode, double value) override;
  void remove(const std::string& inode) override;
  FileEntry rename(const std::string& inode, const std::string& destination,
                   const std::optional<std::string>& replacing) override;

  // Restores a locally saved version as new saved changes (JournalNamespace::
  // restoreLocalVersion) and forgets every freshness, so the next listing asks the service.
  // Throws 409 kNotActive, 403 LocalHistoryRestore::kOtherJournal for a request of another
  // account or drive (nothing changes), and the namespace's restore failures.
  FileEntry restoreLocalVersion(const LocalHistoryRestore& request);

  // Reads. The bytes of [offset, offset + length) of the file as the user saved it: the remote
  // base version with every pending write laid over it, shorter where the file ends. Offline,
  // the file is refreshed from its parent's offline listing first. Throws the namespace's read
  // failures (JournalNamespace::localBytes) and the service's.
  Bytes read(const std::string& inode, std::int64_t offset, std::int64_t length);
  // The same for the mount: a file without pending changes is served from the caches when they
  // hold the range, else fetched with read-ahead (ReadAhead sizes the fetch; only the asked
  // bytes are returned, the rest stays in the caches). A stream read in order also has the
  // window ahead of it fetched on one of the drive's threads (ReadAhead::ahead), into the caches
  // only. REQUIRES: 0 <= offset, 0 <= length.
  Bytes readForMount(const std::string& inode, std::int64_t offset, std::int64_t length) override;
  // A version's bytes the memory cache holds are copied straight into `into`.
  std::size_t readForMountInto(const std::string& inode, std::int64_t offset, std::int64_t length,
                               std::span<std::uint8_t> into) override;
  // As the namespace counts them (JournalNamespace::heldBytes), without the network.
  std::map<std::string, std::int64_t> heldBytes(const std::string& path, bool children) override;

  // The journal's lifecycle counter, for tests of stale work.
  std::uint64_t lifecycleForTesting() const EXCLUDES(mutex_);
  // The callers waiting now on the start under way, the stop under way, and the refresh of the
  // folder `inode` under way; 0 when none runs. For tests that show a caller joining work in
  // flight.
  std::size_t waitingForStartForTesting() const EXCLUDES(mutex_);
  std::size_t waitingForStopForTesting() const EXCLUDES(mutex_);
  std::size_t waitingForListingForTesting(const std::string& inode) const EXCLUDES(mutex_);

 private:
  // A folder's refresh: the tree is fresh when it ends; each caller reads the children it needs.
  using ListTask = DriveTask<bool>;
  using Done = DriveTask<bool>;

  bool usable() const REQUIRES(mutex_) { return active_ && !stopping_ && !closed_; }
  // After a mount read at `offset` of the unchanged file `remote`: starts the background fetch
  // of the window ReadAhead::ahead names, if any.
  void readAheadOf(const std::string& inode, const FileEntry& remote, std::int64_t offset)
      EXCLUDES(mutex_);
  // True for the journal's refusal of a write for want of disk room: the write that needed room
  // was rolled back and nothing else is in doubt.
  static bool diskFull(const std::exception& error);
  void requireActive() const REQUIRES(mutex_);
  // The root entry for start(): runs in the start task and touches none of the drive's state.
  FileEntry rootEntry(std::stop_token stop);
  // `report` counts the current monitor's reports from 1; only a newer one than applied counts.
  void pathChanged(bool available, std::uint64_t generation, std::uint64_t report) EXCLUDES(mutex_);
  void finishStopping() EXCLUDES(mutex_);

  // Listings.
  bool refreshDirectory(const std::string& inode, std::stop_token stop);
  // Whether the tree holds a listing of the folder `inode`, fresh or not.
  bool listedInTree(const std::string& inode);
  // entryAt(), and whether the entry's node holds pending changes when that was seen on the way
  // (left alone otherwise).
  FileEntry located(const std::string& path, std::optional<bool>& pending);
  // refreshedEntry(), and whether the entry's live node holds pending changes when that was seen
  // on the way (left alone otherwise).
  FileEntry refreshed(const std::string& inode, std::optional<bool>& pending);
  // `entry` with its bytes held: none without a lookup when `pending` is false.
  HeldEntry withHeldUnless(FileEntry entry, std::optional<bool> pending);
  // Whether a listing of the folder `inode` would answer from the tree at once: the service is
  // usable, no listing of it runs and the tree merged it in the last kFreshSeconds.
  bool answersFromTree(const std::string& inode) EXCLUDES(mutex_);
  // Starts a refresh of the folder's listing when one is due and none runs, waiting on nothing.
  void refreshInBackground(const std::string& inode, std::uint64_t generation) EXCLUDES(mutex_);
  // Merges the folder's listing kept with the offline copies, then requires the folder listed in
  // the tree (throwing the store's failure, when it had one, rather than the tree's).
  void offlineListing(const std::string& inode);
  // The tree's children of the folder, or with `children` false none, once the folder is
  // required listed.
  std::vector<FileEntry> treeChildren(const std::string& inode, bool children);
  // list() of `inode`; with `children` false the tree's children are not read when the folder
  // needs no refresh (the result is then empty), for callers that only need the tree fresh.
  std::vector<FileEntry> listed(const std::string& inode, bool children) EXCLUDES(mutex_);
  std::vector<FileEntry> listFresh(const std::string& inode, std::uint64_t generation,
                                   bool children) EXCLUDES(mutex_);
  void prepareParent(const std::string& path);
  // Throws 409 kNotActive unless the drive is active in `generation`.
  void requireActiveIn(std::uint64_t generation) EXCLUDES(mutex_);

  // The lifecycle after the active test; throws 409 kNotActive.
  std::uint64_t activeGeneration() EXCLUDES(mutex_);
  // Runs `load` (the listings a change needs first), then requires the drive still active in
  // `generation`; a failure of `load` is thrown as 409 kNotActive when the drive was stopped.
  void loadFor(std::uint64_t generation, const std::function<void()>& load);
  // After a journaled change: wakes the worker.
  void changed() EXCLUDES(mutex_);
  // Runs `change` (which journals one change and rolls back all of it on failure), again each
  // time a receipt commits while it fails only for a full journal and the uploads make progress
  // (see write()), for at most kLongestRoomWait; then its failure is thrown.
  void withRoom(const std::function<void()>& change) EXCLUDES(mutex_);
  // Wakes every change waiting for room, to try again or to give up.
  void signalRoom() REQUIRES(mutex_);

  // The replay worker.
  void wake() REQUIRES(mutex_);
  void drain(std::stop_token stop) EXCLUDES(mutex_);
  // The worker's end: the loop test failed or the worker was cancelled.
  void endWorker() REQUIRES(mutex_);
  void watchForRetry() REQUIRES(mutex_);
  bool checkRetry(std::uint64_t generation) EXCLUDES(mutex_);

  // Constant after construction.
  const std::filesystem::path directory_;
  KessaClient& client_;
  const std::string drive_;
  const std::string identity_;
  const Clock& clock_;
  const bool monitorsNetwork_;
  // A service on this machine is reachable without any network: the path counts as usable.
  const bool loopbackService_;
  const PathMonitor::Factory monitors_;
  FileSyncActivity* const activity_;
  ReadAhead readAhead_;  // own synchronization
  // The journal synchronizes itself; the namespace goes through it.
  std::unique_ptr<MutationJournal> journal_;
  std::unique_ptr<JournalNamespace> namespace_;
  std::unique_ptr<JournalTransport> transport_;

  mutable Mutex mutex_;
  std::unique_ptr<PathMonitor> monitor_ GUARDED_BY(mutex_);
  std::optional<bool> available_ GUARDED_BY(mutex_);
  std::uint64_t pathReport_ GUARDED_BY(mutex_) = 0;  // the current monitor's last applied report
  // Whether the last listing asked of the service failed for want of an answer, until one is had.
  bool listingsUnanswered_ GUARDED_BY(mutex_) = false;
  bool active_ GUARDED_BY(mutex_) = false;
  bool closed_ GUARDED_BY(mutex_) = false;
  std::shared_ptr<DriveTask<FileEntry>> starting_ GUARDED_BY(mutex_);
  std::shared_ptr<Done> stopping_ GUARDED_BY(mutex_);
  std::uint64_t lifecycle_ GUARDED_BY(mutex_) = 0;
  std::shared_ptr<Done> worker_ GUARDED_BY(mutex_);
  std::shared_ptr<Done> retryWatcher_ GUARDED_BY(mutex_);
  std::uint64_t wakeGeneration_ GUARDED_BY(mutex_) = 0;  // counts wake() calls, wrapping
  Phase phase_ GUARDED_BY(mutex_) = Phase::stopped;
  std::optional<double> deadline_ GUARDED_BY(mutex_);
  std::optional<std::int64_t> failure_ GUARDED_BY(mutex_);
  std::optional<Uuid> blockedID_ GUARDED_BY(mutex_);
  // Receipts the worker committed, and the monotonic instant of the last one: the progress a
  // change waiting for room relies on.
  std::uint64_t commits_ GUARDED_BY(mutex_) = 0;
  std::optional<double> lastCommit_ GUARDED_BY(mutex_);
  // Stopped (and replaced) by signalRoom(): the waits for room sleep on its token.
  std::stop_source roomSignal_ GUARDED_BY(mutex_);
  std::map<std::string, std::shared_ptr<ListTask>> directories_ GUARDED_BY(mutex_);
  // Folder and file inodes to the monotonic instant they were last confirmed. Monotonic, so a
  // wall clock stepped back never keeps a folder fresh for hours.
  std::map<std::string, double> checked_ GUARDED_BY(mutex_);
  std::map<std::string, double> checkedFiles_ GUARDED_BY(mutex_);
  // Folder inodes to the remote change count (remoteGeneration_) when their last fetch began.
  std::map<std::string, std::uint64_t> fetchedAt_ GUARDED_BY(mutex_);
  std::uint64_t remoteGeneration_ GUARDED_BY(mutex_) = 0;

  // Declared last: destroyed first, it waits for every task while all they use lives.
  TaskGroup tasks_;
};

}  // namespace kessa
