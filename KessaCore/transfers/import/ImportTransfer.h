// One import: one local file or folder tree uploaded into one folder of a drive through a
// JournalTransport, one saved request at a time. The source is scanned into nodes; every item is
// created inside a hidden staging item in the target folder (each file filled with its content
// in chunks right after it is created); metadata (permission bits, extended attributes,
// modification time) is applied from the last node back to the root; the whole source is checked
// once more; and one rename of the staging item publishes the import, refusing to replace
// anything already at the destination. cancel() deletes what was staged, children first.
//
// Every request is saved in the checkpoint (through the archive, when the transfer has one)
// before it is sent, and its reply is applied and saved before the next request is built. After
// a crash or a network failure the identical request, with the same id (the service's
// idempotency key), is sent again first, so none takes effect twice.
//
//   not prepared --prepare/step--> upload pass (position < n) --> metadata pass (m >= 1)
//     --> verification and publish (m = 0) --> complete
//   any state but complete --cancel--> deletions (pending remove) --> cancelled
//
// Thread-safety: one of step(), prepare() and cancel() at a time (an overlapping call is
// refused); snapshot() may be called from any thread at any time. The archive, the source system
// and the caches of the connection must outlive the transfer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "KessaCore/journal/JournalCommand.h"
#include "KessaCore/journal/JournalTransport.h"
#include "KessaCore/transfers/import/ImportActivity.h"
#include "KessaCore/transfers/import/ImportArchive.h"
#include "KessaCore/transfers/import/ImportCheckpoint.h"
#include "KessaCore/transfers/import/ImportConnection.h"
#include "KessaCore/transfers/import/ImportSourceAccess.h"
#include "KessaCore/transfers/import/ImportSourceSystem.h"
#include "platform/Mutex.h"
#include "platform/Uuid.h"

namespace kessa {

class ImportTransfer {
 public:
  // Called from the transfer's thread and, while a body is sent, from the transport's.
  using ActivityObserver = std::function<void(const ImportActivity&)>;

  // Chunk sizes: a file's first chunk, later ones (and all of them under the low-impact
  // policy); chunks starting at or below kPreviewLimit go to the range caches.
  static constexpr std::int64_t kFirstChunk = 1048576;
  static constexpr std::int64_t kChunk = 4194304;
  static constexpr std::int64_t kPreviewLimit = 16777215;

  // A new transfer that lives in memory only, of `source` into the folder `directory` of
  // `drive`.
  ImportTransfer(const std::filesystem::path& source, const std::string& drive,
                 const std::string& directory, ImportConnection connection,
                 std::shared_ptr<JournalTransport> transport,
                 ImportSourceSystem& system = ImportSourceSystem::real());
  // The transfer of the import `id` of `archive`, from its saved checkpoint and nodes.
  ImportTransfer(const Uuid& id, ImportArchive& archive, ImportCheckpoint checkpoint,
                 std::vector<ImportNode> nodes, ImportConnection connection,
                 std::shared_ptr<JournalTransport> transport,
                 ImportSourceSystem& system = ImportSourceSystem::real());
  ImportTransfer(const ImportTransfer&) = delete;
  ImportTransfer& operator=(const ImportTransfer&) = delete;

  const Uuid& id() const { return id_; }
  // The progress as last adopted, with the item being worked on.
  ImportProgress snapshot() const;

  // One unit of work: the preparation, or one request with its reply (plus the bookkeeping that
  // needs no request: folders and finished files are passed over). Gives the progress; a
  // complete or cancelled import is left alone. Throws KessaFailure 409 "This import is already
  // running." while another operation runs; Cancelled when `stop` or `access` was cancelled;
  // 409 "<name> changed during import. Cancel and import it again." when a source item is not
  // the one scanned; 409 "The source file changed while it was opening."; the transport's
  // and service's failures (a refusal with 400, 404, 409, 412, 413 or 428 drops the request,
  // saved as dropped, so the next step builds a new one; other failures leave it pending); a
  // reply that does not decode drops the request too and throws DecodingError; 501 when the
  // service does not keep modification times (checked before the first metadata request); the
  // failures of the source reads, the scan, the archive and request building.
  ImportProgress step(ImportSourceAccess& access, const ActivityObserver& onActivity,
                      std::stop_token stop);
  // step() with a fresh access and no observer.
  ImportProgress step(std::stop_token stop = {});

  // Removes what was staged (the pending request first: a pending publish that succeeds
  // completes the import instead) and marks the import cancelled. A staged item the service no
  // longer has (404) counts as removed. Throws 409 "Wait for the current import request to
  // finish." while another operation runs, 503 "Could not remove an unfinished import." for a
  // delete the service did not confirm, and step()'s request failures; the next call continues.
  ImportProgress cancel(std::stop_token stop = {});

  // Scans the source unless the import is already prepared or cancelled. Throws 409 "This
  // import is already running.", and the scan's and archive's failures (the import stays
  // unprepared).
  ImportProgress prepare(std::stop_token stop = {});

 private:
  class Running;
  using NodeUpdate = std::optional<std::pair<std::int64_t, ImportNode>>;

  void prepareSource(ImportSourceAccess& access, std::stop_token stop);
  void advance(ImportSourceAccess& access, const ActivityObserver& onActivity,
               std::stop_token stop);
  void sendMetadata(ImportSourceAccess& access, const ActivityObserver& onActivity,
                    std::stop_token stop);
  void publish(const ActivityObserver& onActivity, std::stop_token stop);
  void setPending(const JournalCommand& command, Bytes payload, ImportOperation operation);
  void executePending(const ActivityObserver& onActivity, std::stop_token stop);
  // Applies the reply of the pending request; throws DecodingError or 503 when it cannot.
  void apply(const ImportPending& pending, ByteView reply);
  // Saves the checkpoint without its pending request, then gives `failure` to the caller.
  [[noreturn]] void drop(std::exception_ptr failure);
  void commit(ImportCheckpoint next, NodeUpdate node = std::nullopt);
  Bytes readChunk(ImportSourceAccess& access, const ImportNode& node, std::int64_t size,
                  std::stop_token stop);
  std::int64_t chunkSize(const ImportNode& node) const;
  void copyPreviews(const ImportNode& node);
  // Throws 409 "<name> changed during import…" unless `node`'s source is still its item.
  void validate(const ImportNode& node) const;
  void setCurrentName(const ImportNode& node);
  std::string stagedPath(std::int64_t ordinal) const;
  std::string head(std::int64_t ordinal) const;
  std::int64_t nodeCount() const { return static_cast<std::int64_t>(nodes_.size()); }

  const Uuid id_;
  ImportArchive* const archive_;  // none for a transfer in memory only
  const ImportConnection connection_;
  const std::shared_ptr<JournalTransport> transport_;
  ImportSourceSystem& system_;

  // Touched only by the one operation running.
  ImportCheckpoint state_;
  std::vector<ImportNode> nodes_;
  std::vector<std::pair<std::int64_t, Bytes>> previews_;  // of the current file
  bool timesVerified_ = false;

  mutable Mutex mutex_;
  bool running_ GUARDED_BY(mutex_) = false;
  ImportProgress progress_ GUARDED_BY(mutex_);
};

}  // namespace kessa
