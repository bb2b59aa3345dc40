// One SQLite connection to "journal.sqlite" in a journal folder and, for the writer form, the
// flock on "writer.lock" that makes its owner the folder's only writer. docs/journal-database.md
// describes the folder, the settings and the base tables.
//
// A writer that met a storage failure (a disk write or sync that failed) refuses every later
// write with that first failure until it is closed and opened again: a failed fsync may have
// dropped pages SQLite believes are on disk, and only a fresh open reads the truth back. A full
// disk refuses only the write that needed room (507): nothing before it is in doubt, and writes
// go on on the same connection once room returns.
//
// Thread-safety: the connection runs in SQLite's serialized mode, so query() and backup() may be
// called from several threads at once; the object has no transaction logic of its own, so its
// owner serializes the statements that belong together (JournalTransaction). close() and release
// REQUIRE that no other call is in progress. Not copied or moved: the lock is its identity.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <unordered_map>
#include <vector>

#include "KessaCore/journal/JournalLogSync.h"
#include "KessaCore/journal/JournalSql.h"
#include "KessaCore/journal/JournalStatement.h"
#include "KessaCore/journal/JournalValue.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/Clock.h"
#include "platform/FileLock.h"
#include "platform/FileSystem.h"
#include "platform/Mutex.h"

struct sqlite3;

namespace kessa {

class JournalDatabase {
 public:
  using Value = JournalValue;
  using Row = JournalRow;

  // Names inside a journal folder: stored on disk, never change.
  static constexpr const char* kFileName = "journal.sqlite";
  static constexpr const char* kLockName = "writer.lock";
  // The failure of a writer open while another writer holds the folder.
  static constexpr const char* kInUse = "This drive's local journal is already in use.";
  // The failure of every use after close().
  static constexpr const char* kClosed = "The local journal has been closed.";
  // The writer's room reserve beside the database: a file of kReserveBytes allocated while the
  // disk has room for it, given back to the disk when a full disk refuses the writes that give
  // room back (the replay's records of uploads), which a disk full to its last block would
  // otherwise never let through. Stored name: never change.
  static constexpr const char* kReserveName = "room.reserve";
  static constexpr std::int64_t kReserveBytes = 8 << 20;

  // The writer open of `directory`: creates the folder (mode 0700, an existing one narrowed to
  // 0700) and "journal.sqlite" (mode 0600 from the start, never through a symbolic link; an
  // existing one narrowed to 0600), takes "writer.lock", sets and verifies the durable settings,
  // creates the base tables and syncs the folder. Throws KessaFailure 409 "This drive's local
  // journal is already in use." while any other writer open of the folder lives (in any
  // process), 507 when the file cannot be opened or the folder not synced, 500 when the
  // durable settings do not read back, the JournalResultCode failure of a statement, and the
  // file system's std::system_error when the folder or the file's mode cannot be set. A failed
  // open leaves nothing open and no lock held. The writer's own file calls (the folder, the
  // file's mode and its check, the lock, the room reserve) go through `files`, which must
  // outlive the object; SQLite's go through its VFS.
  static std::unique_ptr<JournalDatabase> openWriter(const std::filesystem::path& directory,
                                                     FileSystem& files = FileSystem::real());

  // A read-only, query-only connection to the journal in `directory` (symbolic links in the
  // folder's path are resolved; the file itself must not be one). Takes no lock, creates and
  // changes nothing, may run beside a writer. Throws KessaFailure 422 when the folder cannot be
  // resolved or the file cannot be opened, and the JournalResultCode failure of its settings.
  static std::unique_ptr<JournalDatabase> openReader(const std::filesystem::path& directory);

  ~JournalDatabase();
  JournalDatabase(const JournalDatabase&) = delete;
  JournalDatabase& operator=(const JournalDatabase&) = delete;

  // Runs one statement with `values` bound to its parameters in order and returns every result
  // row in SQLite's order (an empty list for statements without rows). Transactions are plain
  // statements ("BEGIN IMMEDIATE", "BEGIN", "COMMIT", "ROLLBACK"); a failed statement leaves a
  // transaction the caller began open. Throws KessaFailure 409 "The local journal has been
  // closed." after close(); the first storage failure again, without running it, for a
  // statement that changes the database once one has failed so; else the JournalResultCode
  // failure (507 for a full disk, 500 with the code otherwise). Rows read before a failure are
  // dropped.
  std::vector<Row> query(JournalSql sql, const std::vector<Value>& values = {});

  // A mark of the database's content: it changes with every statement of this connection that
  // may write (counted when it starts) and with every transaction another connection commits.
  // Two equal marks taken where this connection had no uncommitted change (inside a read
  // transaction that has read the database, or outside any transaction) mean the same content,
  // so what was read and verified under the first still holds under the second. Throws
  // KessaFailure 409 after close(), else the JournalResultCode failure.
  struct ContentMark {
    std::uint64_t writes = 0;      // writing statements this connection started
    unsigned int dataVersion = 0;  // SQLite's data version of the main database
    friend bool operator==(const ContentMark&, const ContentMark&) = default;
  };
  ContentMark contentMark();

  // Runs `body` with the commits it makes reaching the write-ahead log without a sync of their
  // own ("PRAGMA synchronous=NORMAL" around it, FULL again afterwards): they survive a crash of
  // the process, and the next synced commit, checkpoint or close makes them durable with it; a
  // power loss before that may roll them back, never tear them. Only for what may be lost so
  // and done again (docs/journal-database.md). Returns what `body` returns; its failures pass
  // through. A failure to restore FULL is kept as the storage failure, so nothing later is
  // acknowledged without its sync. REQUIRES: no transaction open; the owner's lock held, so no
  // other thread writes meanwhile.
  // With syncOnRequest() in force every commit is made so: the body just runs.
  template <class Body>
  auto withoutSync(Body&& body) {
    if (logSync_) return body();
    setSynced(false);
    struct Restore {
      JournalDatabase& database;
      ~Restore() { database.setSynced(true); }
    } restore{*this};
    return body();
  }

  // Sets what runs right before every statement that syncs the log: a COMMIT, or a write outside
  // a transaction, while commits are synced (none inside withoutSync); under syncOnRequest(),
  // before every sync of the log and every checkpoint instead. The journal syncs the
  // files its rows refer to there, so a row that survives a power loss finds them. A failure of
  // `hook` passes through and the statement does not run. REQUIRES: set before any other thread
  // uses the connection, by its owner.
  void setBeforeSync(std::function<void()> hook) { beforeSync_ = std::move(hook); }
  // Sets what runs when a JournalTransaction of this connection ends, told whether it committed:
  // the journal gives back the staged bytes of rows a rolled-back group never kept, which a full
  // disk needs for the writes that give room back. `hook` must not throw. REQUIRES: set before
  // any other thread uses the connection, by its owner.
  void setAfterTransaction(std::function<void(bool committed)> hook) {
    afterTransaction_ = std::move(hook);
  }
  // Called by JournalTransaction once its group committed or was rolled back.
  void transactionEnded(bool committed) {
    if (afterTransaction_) afterTransaction_(committed);
  }
  // The journal folder this connection was opened in (resolved for a reader).
  const std::filesystem::path& directory() const { return directory_; }
  // From now on every commit of this writer reaches the write-ahead log without a sync of its
  // own ("PRAGMA synchronous=NORMAL"): a crash of the process loses none, and sync() makes all
  // of them durable, by one sync of the log shared with every caller asking meanwhile; a thread
  // syncs any left unsynced within JournalLogSync::kBound. What an earlier process left in the
  // log's pages is synced the same way. For an owner that tells which of its changes were
  // acknowledged as durable and syncs before acknowledging those (docs/journal-database.md).
  // Log syncs go through `files`, which must outlive the object. Throws KessaFailure 409 after
  // close(), 500 when the setting does not read back. REQUIRES: no transaction open and no other
  // call in progress (right after the open).
  void syncOnRequest(FileSystem& files = FileSystem::real());
  // Returns once every commit made before the call is on disk: at once for a writer without
  // syncOnRequest() (each commit synced itself) or when all are synced already. Throws 409 after
  // close(); a failed sync's 507 (JournalLogSync::kCannotSync), which from then on refuses
  // every write as a storage failure does.
  // Holds no lock of this object across the sync: statements of other threads go on.
  void sync();
  // Commits this writer made since syncOnRequest(), and sync() of the first `commit` of them
  // only; 0 and nothing without it. For an owner that must have an earlier commit on disk
  // before it acts on it (the replay, before it sends a change).
  std::uint64_t commitCount() const;
  void syncThrough(std::uint64_t commit);

  // Caps the database at `pages` pages ("PRAGMA max_page_count"), for this connection only; a
  // write beyond the cap fails with 507 and is rolled back. Throws KessaFailure 409 after
  // close(), else the JournalResultCode failure.
  void limitPages(std::int64_t pages);

  // Copies the main database online into the new file `destination` (mode 0600; it must not
  // exist), then makes the copy a rollback-journal database in one file and syncs it. Tolerates
  // a busy or changing source for 30 seconds of `clock`'s uptime. Throws KessaFailure 409 after
  // close(), 409 "Choose a new location for the recovery copy." when the file cannot be made,
  // 507 when the copy cannot start or be synced, 409 when 30 seconds pass, the
  // JournalResultCode failure of a step, Cancelled when `token` asks to stop, and the file
  // system's error when a stale "-shm" cannot be removed. A failed copy leaves no destination.
  // The copy's own file calls go through `files`.
  void backup(const std::filesystem::path& destination, std::stop_token token = {},
              const Clock& clock = Clock::system(), FileSystem& files = FileSystem::real());

  // Removes the room reserve; true when there was one to remove. A writer's only; never throws.
  bool releaseReserve();
  // Allocates the room reserve when it is missing and the disk has room for all of it; leaves
  // nothing behind otherwise. A writer's only (the writer open keeps one); never throws.
  void keepReserve();

  // Closes the connection and gives up the writer lock now; later calls fail with 409.
  void close();
  // True while this object holds the folder's writer lock.
  bool holdsWriterLock() const { return lock_.has_value(); }

 private:
  JournalDatabase() = default;

  // SQLite's hook after each commit of a writer under syncOnRequest(), with the connection's
  // mutex held: counts the commit, and checkpoints at SQLite's own point.
  static int committed(void* database, sqlite3* handle, const char* name, int pages);

  // Sets "PRAGMA synchronous" to FULL (`synced`) or NORMAL. A failure to set FULL becomes the
  // storage failure; one to set NORMAL is thrown.
  void setSynced(bool synced);

  // A statement for `sql`: one kept from an earlier run when there is one, else newly prepared.
  JournalStatement takeStatement(JournalSql sql);
  // Keeps `statement`, finished with, for the next run of `sql`.
  void keepStatement(JournalSql sql, JournalStatement& statement);

  // Reads `sql` back and requires its first row's `column` to equal `expected`; throws 500
  // "The local journal could not enable durable writes." otherwise.
  void requireSetting(JournalSql sql, const char* column, const Value& expected);

  // Absent before the open succeeds and after close().
  sqlite3* handle_ = nullptr;
  // Constant after the open.
  std::filesystem::path directory_;
  // The owner's; see setBeforeSync. `synced_` follows setSynced, under the owner's lock.
  std::function<void()> beforeSync_;
  // The owner's; see setAfterTransaction.
  std::function<void(bool committed)> afterTransaction_;
  bool synced_ = true;
  // Held from the writer open until close() or release; never for a reader.
  std::optional<FileLock> lock_;
  // The writer's room reserve; empty for a reader. Constant after the open.
  std::filesystem::path reserve_;
  // The writer's file calls. Constant after the open.
  FileSystem* files_ = &FileSystem::real();

  // The syncs of a writer under syncOnRequest(); empty otherwise. Set before any concurrent
  // use, constant afterwards.
  std::unique_ptr<JournalLogSync> logSync_;

  // Statements started that may change the database; see contentMark().
  std::atomic<std::uint64_t> writes_ = 0;
  Mutex mutex_;
  // The first storage failure of any statement; writes are refused with it from then on.
  std::optional<KessaFailure> storageFailure_ GUARDED_BY(mutex_);
  // Statements prepared once and kept for the connection's life, by their fixed text (the
  // texts are constants, so the set is bounded); one is taken out while a query runs it, so
  // queries on several threads never share one. Finalized by close().
  std::unordered_multimap<const char*, sqlite3_stmt*> prepared_ GUARDED_BY(mutex_);
};

}  // namespace kessa
