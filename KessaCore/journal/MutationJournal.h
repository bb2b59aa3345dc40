// The owner of one drive's write journal: its one JournalDatabase connection (and, for the
// writer, "writer.lock"), the durable ordered queue of saved changes in `mutations`, and the
// replay that sends the queue's head to the service. docs/journal-queue.md describes the
// identity rows, the columns, the row digest and the replay's outcomes.
//
// Thread-safety: one operation at a time. Every public operation takes the journal's lock;
// replayOne gives it up while the transport and the activity log work, so other operations
// (inserts included) run meanwhile, and `replaying` keeps close, release by id, pruning and a
// second step out of that window. The namespace runs its operations as operations of this
// journal through exclusive(), on the same connection and under the same lock. lookup() reads
// committed rows on a second, read-only connection under a lock of its own, so it never waits
// for the journal's lock. Lock order: the journal's lock before the lookup connection's.
//
// The head row's life in the replay:
//   pending, now >= retry_at   --step begins-->          pending, attempts + 1
//   pending (sending)          --valid receipt-->        committed (receipt kept, payload freed)
//   pending (sending)          --commit fails-->         pending; the failure is thrown
//   pending (sending)          --refusal (4xx, 501)-->   blocked, error = status
//   pending (sending)          --transient failure-->    pending, retry_at = back-off, error
//   blocked                    --acceptRetry, retryBlocked, prepareSession (401 only)--> pending
//   committed                  --nothing waiting names it (in the commit that frees it, or
//                                 pruneCompleted)-->  deleted
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "KessaCore/journal/FileSyncActivity.h"
#include "KessaCore/journal/HeldJournal.h"
#include "KessaCore/journal/JournalCommand.h"
#include "KessaCore/journal/JournalDatabase.h"
#include "KessaCore/journal/JournalOverlay.h"
#include "KessaCore/journal/JournalReplay.h"
#include "KessaCore/journal/JournalRetryRequest.h"
#include "KessaCore/journal/JournalTransport.h"
#include "KessaCore/journal/MutationRecord.h"
#include "KessaCore/journal/MutationSnapshot.h"
#include "KessaCore/journal/StagedPayloads.h"
#include "platform/Bytes.h"
#include "platform/Mutex.h"
#include "platform/Uuid.h"

namespace kessa {

class MutationJournal {
 public:
  using Record = MutationRecord;
  using Snapshot = MutationSnapshot;

  struct Quotas {
    std::int64_t maxBytes = 0;           // unsent payload bytes, at least 0
    std::int64_t maxEntries = 0;         // rows of `mutations`, committed ones included, >= 1
    std::int64_t maxNamespaceBytes = 0;  // the namespace's metadata, >= 1
  };
  // The quotas of a mounted drive's journal and of keep-both recovery.
  static constexpr Quotas kDriveQuotas{.maxBytes = std::int64_t{1} << 30,
                                       .maxEntries = 10000,
                                       .maxNamespaceBytes = std::int64_t{64} << 20};
  // The largest stored command, inclusive.
  static constexpr std::size_t kMaximumCommandBytes = 262144;

  // The writer open of the journal folder `directory` for the account `identity` and `drive`.
  // A new journal gets the identity rows ("schema" "1", "identity", "drive") in one
  // transaction; a journal whose schema is "2" with all three namespace tables opens with the
  // overlay enabled. Throws KessaFailure 400 kInvalidQuota before anything is opened; 409
  // kForeignJournal when the rows name another account, drive or format; 422
  // JournalInspector::kIncompleteFileSystem for a schema "2" journal missing a namespace table;
  // JournalDatabase::openWriter's failures. A failed open leaves nothing open and no lock held.
  static std::unique_ptr<MutationJournal> openWriter(const std::filesystem::path& directory,
                                                     const std::string& identity,
                                                     const std::string& drive, Quotas quotas);
  // The read-only open, for views of a journal whose namespace exists: quotas 0, overlay
  // enabled. Throws JournalInspector::validateIdentity's failures, 503 kNoFileSystemYet when the
  // schema is not "2", and JournalDatabase::openReader's failures; nothing stays open then.
  static std::unique_ptr<MutationJournal> openReader(const std::filesystem::path& directory,
                                                     const std::string& identity,
                                                     const std::string& drive);

  MutationJournal(const MutationJournal&) = delete;
  MutationJournal& operator=(const MutationJournal&) = delete;

  const std::string& drive() const { return drive_; }
  const Quotas& quotas() const { return quotas_; }
  bool overlayEnabled() const EXCLUDES(mutex_);

  // Closes the connection and gives up the writer lock now; later operations fail with the
  // database's 409. Throws 409 kInFlight during a replay step.
  void close() EXCLUDES(mutex_);
  // Throws KessaFailure 409 kInFlight while a replay step is in flight.
  void requireNoReplay() const EXCLUDES(mutex_);

  // From now on the journal's commits reach its log without a sync of their own and sync()
  // makes them durable (JournalDatabase::syncOnRequest, whose failures it throws). REQUIRES: no
  // other operation in progress (right after the open).
  void syncOnRequest() EXCLUDES(mutex_);
  // Returns once every change committed before the call is on disk (JournalDatabase::sync,
  // whose failures it throws). Holds no lock of the journal across the sync, so operations of
  // other threads commit meanwhile, and callers asking together share one sync. REQUIRES: not
  // concurrent with close().
  void sync() EXCLUDES(mutex_);

  // Called when a drive starts with the credential digest `session` of its account binding.
  // Unless it is the stored session, rows blocked with 401 become pending (retry_at 0, error
  // NULL) and `session` is stored, in one transaction of its own. Throws the database's
  // failures; nothing changes then.
  void prepareSession(const std::string& session) EXCLUDES(mutex_);

  // Adds one change in a transaction of its own and returns its new id, after the namespace-off
  // check: 409 kUseFileSystemOperations while the overlay is enabled. The insert (also
  // HeldJournal::insert) checks, in order: validate()'s failures; 413 kCommandTooLarge for a
  // stored command over kMaximumCommandBytes; 507 kJournalFull when the payload would take the
  // stored payload bytes past maxBytes or the rows are already maxEntries; for each dependency,
  // 404 kNotFound when no row holds it, the row's integrity failures, and 400 kDeletedDependency
  // when it is a delete. The database's failures pass through. A failure inserts nothing.
  Uuid enqueue(const JournalCommand& command, ByteView payload) EXCLUDES(mutex_);
  Snapshot snapshot() EXCLUDES(mutex_);
  // The row `id` after its integrity check. Throws 404 kNotFound, 422 kIntegrityFailure (the
  // digest, a cell of the wrong kind, a negative attempts, an unknown state, a retry time that
  // is not finite), 422 kUnreadableOperation for a stored command that does not decode, and the
  // database's failures. Nothing is repaired.
  Record record(const Uuid& id) EXCLUDES(mutex_);
  // The integrity check of one row read with "SELECT *" from the journal in the folder
  // `journal`: as record() for a row at hand. A staged payload is read from the folder's
  // "staged/" and must match its reference (StagedPayloads).
  static Record decodeRecord(const JournalRow& row, const Uuid& id,
                             const std::filesystem::path& journal);
  // The row digest: SHA-256 over, for each of the three in order, its byte count in decimal, a
  // zero byte and its bytes; 64 lowercase hexadecimal digits. Stored: never change.
  static std::string rowDigest(ByteView command, ByteView payload, ByteView response);

  // One replay step: looks at the head (the oldest row not committed) and returns idle, busy,
  // blocked (a blocked head, nothing sent; 500 when it has no error), waiting (now < retry_at;
  // a retry time later than the longest wait this journal grants is cut back to it and stored),
  // or sends it through `transport` with its id as idempotency key and records the outcome:
  // committed (receipt checked and kept with the namespace's commit in one transaction, which
  // also deletes the committed rows this commit leaves unneeded: the head itself when nothing
  // waiting names it, and each of its dependencies that nothing else waiting names),
  // blocked (status 400-499 but 408, 425, 429; or 501; or a refusal of the namespace's commit),
  // or waiting (any other failure, and failures without a status as 0: back-off of
  // min(2 * 2^min(attempts, 5), 60) seconds from `now`, or the service's Retry-After when
  // later). Uploads of file bytes are reported to `activity` (may be null) as one record per
  // file: begun with the bytes all its waiting changes carry (JournalOverlay::pendingBytes),
  // acknowledged as the body goes out and at the commit, and finished with its last waiting
  // change or a failure. Throws, with the row as it was (attempts raised): the head's integrity
  // failures, 422 kInvalidOperationId, 503 kOverlayMissing when the overlay is enabled but none
  // is attached, the database's failures.
  // REQUIRES: the caller holds no transaction of this journal.
  JournalReplay replayOne(JournalTransport& transport, double now, FileSyncActivity* activity,
                          std::stop_token stop = {}) EXCLUDES(mutex_);

  // Releases the blocked head when `request` names this journal, its drive, the head's id and
  // exactly its attempts (at least 1); returns whether it did. Runs in one transaction of its
  // own. Throws JournalInspector::validateIdentity's failures for another journal, the head's
  // integrity failures and the database's.
  bool acceptRetry(const JournalRetryRequest& request) EXCLUDES(mutex_);
  // Releases the change `id` when it is blocked; any other id changes nothing. Throws 409
  // kInFlight during a replay step and the database's failures.
  void retryBlocked(const Uuid& id) EXCLUDES(mutex_);
  // Deletes the committed rows that no pending or blocked row names as a dependency, in one
  // transaction, then gives up to 256 free pages back; returns how many it deleted. It reads
  // every waiting row, so it also frees what a commit could not (receipts kept while a change
  // that named them was rolled back by its caller or dropped by recovery). Throws 409
  // kInFlight during a replay step, 422 kInvalidJournalId for a row id that is not a UUID, a
  // pending row's integrity failures, and the database's failures; nothing is deleted then.
  std::int64_t pruneCompleted() EXCLUDES(mutex_);
  // The database's room reserve (JournalDatabase::releaseReserve and keepReserve): given back
  // when a full disk refuses the replay's records, made again once the queue is idle.
  bool releaseRoomReserve() EXCLUDES(mutex_);
  void keepRoomReserve() EXCLUDES(mutex_);

  // Runs `body(HeldJournal&)` as one operation of the journal, under its lock, and returns
  // what it returns. The body must not call the journal's public operations (it holds the
  // lock) and must not wait on the network.
  template <class Body>
  auto exclusive(Body&& body) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    HeldJournal held(*this);
    return body(held);
  }
  // Runs `body(JournalDatabase&)` on a read-only connection of its own to the journal's file
  // (opened at the first call) and returns what it returns: for lookups of committed rows that
  // must not wait while the journal's lock is held across a commit (a replay's receipt, an
  // enqueue's sync) or a call-out. The body sees the last committed state, may only read, and
  // runs under the lookup connection's lock only; it must not call the journal's operations.
  // Throws JournalDatabase::openReader's failures, 409 JournalDatabase's kClosed after close(),
  // and what `body` throws.
  template <class Body>
  auto lookup(Body&& body) EXCLUDES(lookupMutex_) {
    MutexLock lock(lookupMutex_);
    return body(lookupDatabaseLocked());
  }

  // Attaches the namespace's part of the replay (none: detached). `overlay` must outlive the
  // journal or be detached first.
  void setOverlay(JournalOverlay* overlay) EXCLUDES(mutex_);

  // Messages made here, shown as they stand.
  static constexpr const char* kInvalidQuota = "Invalid local journal quota.";
  static constexpr const char* kForeignJournal =
      "This journal belongs to another account, drive, or app format. Pending data has been "
      "preserved.";
  static constexpr const char* kNoFileSystemYet =
      "This saved queue does not contain a browsable filesystem yet.";
  static constexpr const char* kInFlight = "A journal operation is still in flight.";
  static constexpr const char* kUseFileSystemOperations =
      "Use filesystem operations to keep the namespace and write journal consistent.";
  static constexpr const char* kCommandTooLarge = "Journal operation metadata is too large.";
  static constexpr const char* kJournalFull =
      "The local write journal is full. This write was not acknowledged.";
  static constexpr const char* kNotFound = "Journal operation was not found.";
  static constexpr const char* kDeletedDependency =
      "A deleted file cannot supply a version dependency.";
  static constexpr const char* kIntegrityFailure =
      "The local write journal failed its integrity check. Pending data has been preserved.";
  static constexpr const char* kUnreadableOperation =
      "The journal contains an unreadable operation. Pending data has been preserved.";
  static constexpr const char* kNoCommittedReceipt =
      "A local version dependency has no committed receipt. Pending data has been preserved.";
  static constexpr const char* kInvalidOperationId =
      "The journal contains an invalid operation identity. Pending data has been preserved.";
  static constexpr const char* kInvalidReceipt = "The server returned an invalid commit receipt.";
  static constexpr const char* kInvalidDeletionReceipt =
      "The server returned an invalid deletion receipt.";
  static constexpr const char* kInvalidJournalId = "Invalid journal identity.";
  static constexpr const char* kOverlayMissing =
      "The saved filesystem is not loaded yet. Pending files have been preserved.";

 private:
  friend class HeldJournal;

  // The lookup connection, opened when missing. REQUIRES: lookupMutex_ held.
  JournalDatabase& lookupDatabaseLocked() REQUIRES(lookupMutex_);

  MutationJournal(std::filesystem::path directory, std::unique_ptr<JournalDatabase> database,
                  std::string drive, Quotas quotas, bool overlayEnabled);

  void requireNoReplayLocked() const REQUIRES(mutex_);
  // decodeRecord's check; with `loadStaged` false a staged payload is checked only as its
  // reference (the row digest covers it) and left out of the record, for callers that need the
  // command alone.
  static Record decodeChecked(const JournalRow& row, const Uuid& id,
                              const std::filesystem::path& journal, bool loadStaged);
  // Removes the staged files no row names any more; a failure leaves them for later.
  void collectStagedLocked() REQUIRES(mutex_);
  // `payloadDigest`: StagedPayloads::digestAhead(payload) when the caller took it, else empty.
  Uuid insertLocked(const JournalCommand& command, ByteView payload, std::string_view payloadDigest)
      REQUIRES(mutex_);
  Snapshot snapshotLocked() REQUIRES(mutex_);
  // The row `id` as record() gives it; with `loadStaged` false, as decodeChecked says.
  Record recordLocked(const Uuid& id, bool loadStaged = true) REQUIRES(mutex_);
  // The service's version text for `version`: a remote one as it is, a result one from the
  // committed receipt of that change. Throws record()'s failures, 422 kNoCommittedReceipt, and
  // the decoder's failure for a receipt that is not an entry.
  std::string resolveLocked(const JournalVersion& version) REQUIRES(mutex_);
  // The head row after its check, read in one statement, with its staged payload's file opened
  // but not read (the replay reads and checks those bytes without the lock); none for an empty
  // queue. Throws 422 kInvalidOperationId and record()'s integrity failures.
  struct Head {
    Record record;
    std::optional<StagedPayloads::Opened> staged;
  };
  std::optional<Head> headLocked() REQUIRES(mutex_);
  // Records a failed send of `head` made at `now` and returns the outcome.
  JournalReplay recordFailureLocked(const Record& head, double now,
                                    const std::exception_ptr& failure) REQUIRES(mutex_);
  // Marks `head` committed with `receipt`, with the overlay's commit and the deletion of the
  // committed rows it leaves unneeded, in one transaction; a refusal of the overlay blocks it
  // instead. Returns the outcome.
  JournalReplay commitLocked(const Record& head, const Bytes& receipt) REQUIRES(mutex_);
  // Counts, from the stored commands of the waiting rows, how many name each id. A command that
  // does not decode leaves the counts unknown (no pruning at commit) until pruneCompleted.
  void countDependentsLocked() REQUIRES(mutex_);
  // Deletes, inside the commit transaction of `head` and after its update, the committed rows
  // that the commit leaves unneeded. The counts change only once that transaction commits.
  void pruneAtCommitLocked(const Record& head) REQUIRES(mutex_);

  // Constant after construction.
  const std::filesystem::path directory_;
  const std::string drive_;
  const Quotas quotas_;

  mutable Mutex lookupMutex_;
  std::unique_ptr<JournalDatabase> lookupDatabase_ GUARDED_BY(lookupMutex_);
  bool lookupClosed_ GUARDED_BY(lookupMutex_) = false;

  mutable Mutex mutex_;
  // The writer's staged payloads (none for a reader); declared before the connection, whose
  // sync hook calls it, so that it outlives it.
  std::unique_ptr<StagedPayloads> staged_ GUARDED_BY(mutex_);
  std::unique_ptr<JournalDatabase> database_ GUARDED_BY(mutex_);
  bool overlayEnabled_ GUARDED_BY(mutex_) = false;
  bool replaying_ GUARDED_BY(mutex_) = false;
  JournalOverlay* overlay_ GUARDED_BY(mutex_) = nullptr;
  // The longest wait granted to the head by its last transient failure in this process (the
  // service's Retry-After may pass the 60 s back-off).
  std::optional<std::pair<Uuid, double>> grantedWait_ GUARDED_BY(mutex_);
  // How many waiting (pending or blocked) rows name each id as a dependency, so a commit can
  // tell without reading the queue which receipts nothing needs any more. Raised by every insert
  // and lowered only by committed commits, it can count too many (an insert its caller rolled
  // back, a row recovery dropped), which only keeps a receipt until pruneCompleted recounts, and
  // never too few. Absent ids count 0. Unknown (no pruning at commit) after a waiting command
  // did not decode.
  std::map<Uuid, std::int64_t> dependents_ GUARDED_BY(mutex_);
  bool dependentsKnown_ GUARDED_BY(mutex_) = false;
};

}  // namespace kessa
