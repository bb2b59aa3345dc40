// The imports of one account kept on this computer, so an import survives quitting, a crash or a
// restart and resumes without sending a request twice: per import its record (the job, the
// source and a location token), its checkpoint and one row per scanned node, each blob with its
// SHA-256. Nothing is handed back unless every digest matches and the parts agree. The tables
// and rows are described in docs/import-archive.md.
//
// Thread-safety: safe for concurrent use; one mutex is held for the whole of every operation.
// One writer per archive folder across processes (the journal database's writer lock).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KessaCore/journal/JournalDatabase.h"
#include "KessaCore/transfers/import/ImportCheckpoint.h"
#include "KessaCore/transfers/import/ImportJob.h"
#include "KessaCore/transfers/import/ImportNode.h"
#include "KessaCore/transfers/import/ImportSourceSystem.h"
#include "platform/Mutex.h"
#include "platform/Uuid.h"

namespace kessa {

class ImportArchive {
 public:
  // The queue's cap on the archive's size.
  static constexpr std::int64_t kQueueMaximumBytes = 268435456;
  // Shown for every stored import that cannot be verified.
  static constexpr const char* kUnverified =
      "The saved import could not be verified. Its checkpoint has been preserved; no request was "
      "sent.";
  // Set on every restored import that is neither complete nor cancelled.
  static constexpr const char* kResumeNote =
      "Saved import. Resume to continue, or cancel to remove unfinished uploads.";

  // One stored import as restore() gives it back.
  struct Saved {
    ImportJob job;  // state complete, cancelled or paused (with kResumeNote)
    ImportCheckpoint checkpoint;
    std::vector<ImportNode> nodes;
    // The source, for a paused import whose saved location still names the same item.
    std::optional<std::filesystem::path> source;
  };

  // Returns when no archive folder in `root` (a 64-character name other than `identity`) holds
  // an import that is not finished; also when `root` does not exist. Throws KessaFailure 409
  // "Saved imports belong to an earlier connection. Reconnect that connection to finish or
  // cancel them before changing accounts. The saved tasks have been kept on this computer.", 500
  // kUnverified for a record, checkpoint or identity row that cannot be verified, the read-only
  // opening's failure (for any 64-character entry), and the listing's std::system_error.
  static void requireNoOtherPendingImports(const std::filesystem::path& root,
                                           const std::string& identity);

  // Opens or makes the archive in `directory` for the account `identity` (64 lowercase
  // hexadecimal digits), capped at `maximumBytes`. Throws the journal database's failures
  // (409 while another writer holds the folder), KessaFailure 400 "The import archive needs at
  // least 1 MiB." below 1048576 bytes (the folder and database stay), 409 "These imports belong
  // to a different connection or archive version. The saved tasks have been preserved." when
  // the folder belongs to another identity (nothing is changed). The sources' locations are
  // examined through `sources`, which must outlive the archive.
  ImportArchive(const std::filesystem::path& directory, std::string identity,
                std::int64_t maximumBytes,
                ImportSourceSystem& sources = ImportSourceSystem::real());
  ImportArchive(const ImportArchive&) = delete;
  ImportArchive& operator=(const ImportArchive&) = delete;

  const std::string& identity() const { return identity_; }

  // Records a new queued import of `source` into `directory` of `drive` with its first
  // checkpoint (a fresh staging name); gives the job and the checkpoint. Throws KessaFailure 409
  // "Reconnect the original account to resume these imports." when `identity` is not the
  // archive's (nothing is written), and the database's failures (500 for an id already stored).
  std::pair<ImportJob, ImportCheckpoint> create(const std::filesystem::path& source,
                                                const std::string& drive,
                                                const std::string& directory,
                                                const std::string& identity, const Uuid& id);

  // Every stored import, finished ones included, in creation order, each verified: digests, the
  // record's id, drive and source against the checkpoint, node ordinals 0, 1, 2 … and
  // ImportCheckpoint::validate. Throws 409 "Reconnect the original account…" for another
  // `identity`, 500 kUnverified, validate()'s failure, and the database's; then nothing is
  // given. Changes nothing.
  std::vector<Saved> restore(const std::string& identity);

  // Replaces the stored job of `job.id`. Throws 500 kUnverified when no verified record is
  // stored under it, and the database's failures; nothing is written then.
  void update(const ImportJob& job);

  // Replaces the checkpoint of `id` and writes the given nodes (others stay), in one
  // transaction. Throws 500 kUnverified when `id` is not stored, and the database's failures
  // (507 past the cap); nothing is written then.
  void save(const Uuid& id, const ImportCheckpoint& checkpoint,
            const std::vector<std::pair<std::int64_t, ImportNode>>& nodes);

  // Deletes the imports of `ids` (ids not stored are skipped), all or none, then returns up to
  // 128 free pages to the file system (a failure of that is not reported: the rows are gone).
  // Throws 409 "Finish or cancel the import before clearing it." when one is unfinished, 500
  // kUnverified, and the database's failures.
  void remove(const std::vector<Uuid>& ids);

  // Closes the database and gives up its writer lock; later calls fail with 409. Twice is
  // harmless.
  void close();

 private:
  void requireIdentity(const std::string& identity) const;

  const std::string identity_;
  ImportSourceSystem& sources_;
  mutable Mutex mutex_;
  // Used only while mutex_ is held (inside transaction bodies the analysis cannot follow).
  const std::unique_ptr<JournalDatabase> database_;
};

}  // namespace kessa
