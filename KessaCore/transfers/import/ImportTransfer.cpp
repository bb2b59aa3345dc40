/*
 * Runs an import as a series of saved checkpoints. A journal request is first stored as pending
 * through commit(), then sent by executePending(), and its reply is folded into the checkpoint by
 * apply(). One step() scans the source, resends a pending request or lets advance() build the next
 * one: create, write, metadata, then publish. The flag running_ admits one operation at a time,
 * which is why state_, nodes_ and previews_ are used without the lock; mutex_ guards running_ and
 * progress_, the copy that snapshot() reads from other threads.
 */
#include "KessaCore/transfers/import/ImportTransfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "KessaCore/network/NetworkPolicy.h"
#include "KessaCore/records/KessaFailure.h"
#include "KessaCore/transfers/import/ImportScan.h"
#include "KessaCore/transfers/import/ImportSourceMetadata.h"
#include "platform/UniqueFd.h"

namespace kessa {
namespace {

using Kind = ImportOperation::Kind;

// Refusals after which the same request can never succeed: it is dropped, not resent.
constexpr std::array<std::int64_t, 6> kRefusals = {400, 404, 409, 412, 413, 428};

KessaFailure changed(const std::filesystem::path& item) {
  return KessaFailure(KessaFailure::kConflict, item.filename().string() +
                                                   " changed during import. Cancel and import "
                                                   "it again.");
}

KessaFailure moved() {
  return KessaFailure(KessaFailure::kConflict, "The source moved during import. Choose it again.");
}

// Handed to command.request() to turn an expected version into text. The commands built here carry
// only remote versions, so any other kind is refused.
std::string serviceVersion(const JournalVersion& version) {
  if (const std::string* remote = version.remoteVersion()) return *remote;
  throw KessaFailure(KessaFailure::kInvalidInput, "Invalid import dependency.");
}

FileEntry entryOf(ByteView reply) { return FileEntry::fromJson(json::parse(reply)); }

// The observer may be empty: cancel() and the short form of step() pass none.
void report(const ImportTransfer::ActivityObserver& onActivity, const ImportActivity& activity) {
  if (onActivity) onActivity(activity);
}

}  // namespace

// Marks one operation as running for its whole length, failures included.
class ImportTransfer::Running {
 public:
  // Sets nothing itself: the caller has already set running_ under the lock, and the destructor
  // clears it.
  explicit Running(ImportTransfer& transfer) : transfer_(transfer) {}
  ~Running() {
    MutexLock lock(transfer_.mutex_);
    transfer_.running_ = false;
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  ImportTransfer& transfer_;
};

// Starts a new import without an archive, so its checkpoints live in memory only.
ImportTransfer::ImportTransfer(const std::filesystem::path& source, const std::string& drive,
                               const std::string& directory, ImportConnection connection,
                               std::shared_ptr<JournalTransport> transport,
                               ImportSourceSystem& system)
    : id_(Uuid::random()),
      archive_(nullptr),
      connection_(std::move(connection)),
      transport_(std::move(transport)),
      system_(system),
      state_(ImportCheckpoint::begin(source, drive, directory)) {}

// Continues from a saved checkpoint and its nodes. The archive is kept by address, not owned, and
// must outlive the transfer.
ImportTransfer::ImportTransfer(const Uuid& id, ImportArchive& archive, ImportCheckpoint checkpoint,
                               std::vector<ImportNode> nodes, ImportConnection connection,
                               std::shared_ptr<JournalTransport> transport,
                               ImportSourceSystem& system)
    : id_(id),
      archive_(&archive),
      connection_(std::move(connection)),
      transport_(std::move(transport)),
      system_(system),
      state_(std::move(checkpoint)),
      nodes_(std::move(nodes)) {
  MutexLock lock(mutex_);
  progress_ = state_.progress;
}

ImportProgress ImportTransfer::snapshot() const {
  MutexLock lock(mutex_);
  return progress_;
}

ImportProgress ImportTransfer::step(std::stop_token stop) {
  ImportSourceAccess access;
  return step(access, {}, std::move(stop));
}

ImportProgress ImportTransfer::step(ImportSourceAccess& access, const ActivityObserver& onActivity,
                                    std::stop_token stop) {
  {
    MutexLock lock(mutex_);
    if (running_) throw KessaFailure(KessaFailure::kConflict, "This import is already running.");
    if (progress_.complete || progress_.cancelled) return progress_;
    running_ = true;
  }
  // Made only once this call has set running_. A guard made earlier would, on the "already
  // running" throw, clear the flag of the operation that holds it.
  const Running running(*this);
  Cancelled::check(stop);
  access.check();
  if (!state_.progress.prepared) {
    prepareSource(access, stop);
  } else if (state_.pending) {
    // Goes before advance(), which would store a new request over the pending one and lose a
    // request whose outcome may be unknown.
    executePending(onActivity, stop);
  } else {
    advance(access, onActivity, stop);
  }
  return snapshot();
}

ImportProgress ImportTransfer::prepare(std::stop_token stop) {
  {
    MutexLock lock(mutex_);
    if (running_) throw KessaFailure(KessaFailure::kConflict, "This import is already running.");
    running_ = true;
  }
  const Running running(*this);
  if (!state_.progress.prepared && !state_.progress.cancelled) {
    ImportSourceAccess access;
    prepareSource(access, stop);
  }
  return snapshot();
}

// Builds the new checkpoint in a copy and saves it before touching state_ and nodes_, so a failed
// or cancelled scan leaves the import unprepared and the next call scans again.
void ImportTransfer::prepareSource(ImportSourceAccess& access, std::stop_token stop) {
  std::vector<ImportNode> scanned =
      ImportSourceAccess::perform(access, stop, [&](ImportSourceAccess& reading) {
        return ImportScan::scan(state_.source, reading, system_);
      });
  Cancelled::check(stop);
  ImportCheckpoint next = state_;
  next.progress.totalBytes = 0;
  next.progress.totalFiles = 0;
  for (const ImportNode& node : scanned) {
    if (node.fingerprint.directory) continue;
    // Cannot overflow, because the scan has already refused such a sum. A folder with files of 3
    // and 5 bytes gives 8 bytes, 2 files and 3 nodes.
    next.progress.totalBytes += node.fingerprint.size;
    ++next.progress.totalFiles;
  }
  next.progress.prepared = true;
  next.nodeCount = static_cast<std::int64_t>(scanned.size());
  if (archive_ != nullptr) {
    std::vector<std::pair<std::int64_t, ImportNode>> all;
    all.reserve(scanned.size());
    for (std::size_t i = 0; i < scanned.size(); ++i) {
      // The position in the list is the node's ordinal, by which later commits replace single
      // nodes.
      all.emplace_back(static_cast<std::int64_t>(i), scanned[i]);
    }
    archive_->save(id_, next, all);
  }
  nodes_ = std::move(scanned);
  state_ = std::move(next);
  MutexLock lock(mutex_);
  progress_ = state_.progress;
}

// Loops past finished nodes and returns after one request. A file that fits in one chunk takes a
// create in one step and a write in the next; the step after that finds offset equal to size,
// moves the position on and goes on to the next node. An empty file needs no write, since 0 >= 0
// already ends it.
void ImportTransfer::advance(ImportSourceAccess& access, const ActivityObserver& onActivity,
                             std::stop_token stop) {
  while (state_.position < nodeCount()) {
    const std::int64_t i = state_.position;
    const ImportNode node = nodes_[static_cast<std::size_t>(i)];
    setCurrentName(node);
    // The source is compared with its scanned fingerprint before each request, so an edited file
    // stops the import instead of mixing old and new content.
    validate(node);
    if (!node.entry) {
      setPending(JournalCommand::Create{.path = stagedPath(i),
                                        .directory = node.fingerprint.directory,
                                        .modified = std::nullopt},
                 {}, ImportOperation{.kind = Kind::create, .ordinal = i});
      executePending(onActivity, stop);
      return;
    }
    if (node.fingerprint.directory || node.offset >= node.fingerprint.size) {
      ImportCheckpoint next = state_;
      if (!node.fingerprint.directory) {
        copyPreviews(node);
        ++next.progress.files;
      }
      ++next.position;
      commit(std::move(next));
      // The chunks belong to the file just finished; left here, they would be cached under the
      // next file's version.
      previews_.clear();
      continue;
    }
    report(onActivity, ImportReading{});
    Bytes chunk = readChunk(access, node, chunkSize(node), stop);
    setPending(JournalCommand::Write{.path = stagedPath(i),
                                     .expected = JournalVersion::remote(head(i)),
                                     .offset = node.offset,
                                     .modified = std::nullopt},
               std::move(chunk), ImportOperation{.kind = Kind::write, .ordinal = i});
    executePending(onActivity, stop);
    return;
  }
  // An unset position stands for the node count, and it counts down: with 3 nodes, metadata goes
  // to ordinals 2, 1 and 0, and a position of 0 leads to publish(). Parents precede their contents
  // in the list, so a folder gets its metadata after everything inside it.
  if (state_.metadataPosition.value_or(nodeCount()) >= 1) {
    sendMetadata(access, onActivity, stop);
  } else {
    publish(onActivity, stop);
  }
}

void ImportTransfer::sendMetadata(ImportSourceAccess& access, const ActivityObserver& onActivity,
                                  std::stop_token stop) {
  const std::int64_t i = state_.metadataPosition.value_or(nodeCount()) - 1;
  const ImportNode node = nodes_[static_cast<std::size_t>(i)];
  setCurrentName(node);
  const ImportSourceMetadata snapshot =
      ImportSourceAccess::perform(access, stop, [&](ImportSourceAccess& reading) {
        return reading.read(node.source, node.fingerprint.directory,
                            [&](const std::filesystem::path& path) {
                              if (path != node.source) throw moved();
                              return ImportSourceMetadata::read(path, node.fingerprint, system_);
                            });
      });
  // Times are sent only to a service that keeps them; otherwise the import stops here rather
  // than publishing copies whose dates were silently dropped.
  if (!timesVerified_) {
    transport_->verifyModificationTimes(stop);
    // Set only after the check succeeded, so a failed check is repeated by the next attempt.
    timesVerified_ = true;
  }
  const JournalCommand command(JournalCommand::Metadata{.path = stagedPath(i),
                                                        .expected = JournalVersion::remote(head(i)),
                                                        .mode = snapshot.mode,
                                                        .xattrs = snapshot.xattrs});
  JournalRequest request = command.request(Uuid::random(), state_.drive, {}, serviceVersion);
  Json body = json::parse(request.body);
  // The command as built carries no time, so it is added to the finished JSON body. That is why
  // this method stores the pending request itself instead of calling setPending().
  body["modified"] = snapshot.modified;
  const std::string text = json::write(body);  // an object's members are written sorted
  request.body = Bytes(text.begin(), text.end());
  ImportCheckpoint next = state_;
  next.pending = ImportPending{.request = std::move(request),
                               .operation = ImportOperation{.kind = Kind::metadata, .ordinal = i}};
  commit(std::move(next));
  executePending(onActivity, stop);
}

void ImportTransfer::publish(const ActivityObserver& onActivity, std::stop_token stop) {
  // Compares the whole source once more, because files uploaded early may have changed since. One
  // mismatch throws before the rename is built, so the staged tree stays unpublished.
  for (const ImportNode& node : nodes_) {
    Cancelled::check(stop);
    validate(node);
  }
  // A single rename moves the whole staged tree to its destination, on condition of the root's
  // latest version.
  setPending(JournalCommand::Rename{.path = state_.staging,
                                    .expected = JournalVersion::remote(head(0)),
                                    .destination = state_.destination,
                                    .replacing = JournalVersion::remote("")},
             {}, ImportOperation{.kind = Kind::publish, .ordinal = 0});
  executePending(onActivity, stop);
}

ImportProgress ImportTransfer::cancel(std::stop_token stop) {
  {
    MutexLock lock(mutex_);
    if (running_) {
      throw KessaFailure(KessaFailure::kConflict, "Wait for the current import request to finish.");
    }
    running_ = true;
  }
  const Running running(*this);
  if (state_.progress.complete || state_.progress.cancelled) return snapshot();
  if (state_.pending) {
    // The pending request may already have taken effect, so it is settled first: a create may
    // yield an entry to delete, and a publish that succeeds leaves nothing to cancel. A refusal is
    // thrown to the caller with the request dropped, so a later cancel() goes on to the deletes.
    executePending({}, stop);
    if (state_.progress.complete) return snapshot();
  }
  // Backwards, so that a folder's contents are deleted before the folder.
  for (std::int64_t i = nodeCount() - 1; i >= 0; --i) {
    const ImportNode& node = nodes_[static_cast<std::size_t>(i)];
    // Without an entry the node was not created or is already removed, which lets a repeated
    // cancel() pick up where an earlier one failed.
    if (!node.entry) continue;
    setPending(JournalCommand::Delete{.path = node.entry->path,
                                      .expected = JournalVersion::remote(head(i))},
               {}, ImportOperation{.kind = Kind::remove, .ordinal = i});
    executePending({}, stop);
  }
  ImportCheckpoint next = state_;
  // Reached only after the deletes have gone through; a failure on the way leaves the import
  // uncancelled, and cancel() can be called again.
  next.progress.cancelled = true;
  commit(std::move(next));
  return snapshot();
}

void ImportTransfer::setPending(const JournalCommand& command, Bytes payload,
                                ImportOperation operation) {
  // Validated before anything is saved, so a rejected command leaves the checkpoint as it was.
  command.validate(payload);
  ImportCheckpoint next = state_;
  next.pending = ImportPending{
      .request = command.request(Uuid::random(), state_.drive, std::move(payload), serviceVersion),
      .operation = operation};
  // Saved before sending, with its random Uuid already drawn, so a retry repeats this very
  // request.
  commit(std::move(next));
}

void ImportTransfer::executePending(const ActivityObserver& onActivity, std::stop_token stop) {
  if (!state_.pending) return;
  // A copy, because the commits below reset state_.pending while the request is still in use.
  const ImportPending pending = *state_.pending;
  const JournalRequest& request = pending.request;
  Bytes reply;
  try {
    if (!request.content) {
      if (pending.operation.kind == Kind::metadata || pending.operation.kind == Kind::publish) {
        report(onActivity, ImportSaving{});
      }
      reply = transport_->execute(request, stop);
    } else {
      const auto total = static_cast<std::int64_t>(request.body.size());
      report(onActivity, ImportSending{clampedBodyProgress(0, total)});
      reply = transport_->execute(
          request,
          [&onActivity](const UploadBodyProgress& progress) {
            report(onActivity, ImportSending{progress});
          },
          stop);
    }
  } catch (const KessaFailure& failure) {
    // A staged item the service no longer has is what the delete was for.
    if (pending.operation.kind == Kind::remove && failure.is(KessaFailure::kNotFound)) {
      ImportCheckpoint next = state_;
      next.pending.reset();
      ImportNode node = nodes_[static_cast<std::size_t>(pending.operation.ordinal)];
      node.entry.reset();
      commit(std::move(next), std::pair(pending.operation.ordinal, std::move(node)));
      return;
    }
    // A 409, for instance, drops the request and a later step builds a new one; a 500 is not in
    // the list, so the request stays pending and the next step sends it again.
    if (std::find(kRefusals.begin(), kRefusals.end(), failure.status()) != kRefusals.end()) {
      drop(std::current_exception());
    }
    throw;
  }
  try {
    apply(pending, reply);
  } catch (const DecodingError&) {
    // Resending would return the same stored reply for ever: a new request is built instead.
    drop(std::current_exception());
  } catch (const KessaFailure&) {
    drop(std::current_exception());
  }
}

void ImportTransfer::apply(const ImportPending& pending, ByteView reply) {
  const std::int64_t i = pending.operation.ordinal;
  ImportCheckpoint next = state_;
  next.pending.reset();
  if (pending.operation.kind == Kind::publish) {
    // The entry is not kept; it is decoded so that a reply that is not an entry throws before the
    // import is marked complete.
    entryOf(reply);
    next.progress.complete = true;
    commit(std::move(next));
    return;
  }
  ImportNode node = nodes_[static_cast<std::size_t>(i)];
  std::optional<std::pair<std::int64_t, Bytes>> preview;
  switch (pending.operation.kind) {
    case Kind::create:
      node.entry = entryOf(reply);
      break;
    case Kind::write: {
      node.entry = entryOf(reply);
      // The test is on where the chunk starts, so one that begins at the limit is kept whole.
      if (node.offset <= kPreviewLimit) preview.emplace(node.offset, pending.request.body);
      const auto written = static_cast<std::int64_t>(pending.request.body.size());
      node.offset += written;
      next.progress.bytes += written;
      break;
    }
    case Kind::metadata:
      node.entry = entryOf(reply);
      // sendMetadata() takes the ordinal just below this one next.
      next.metadataPosition = i;
      break;
    case Kind::remove:
      // A missing "ok" counts as failure just like false. The entry then stays, so a later
      // cancel() deletes it again.
      if (json::optional<bool>(json::parse(reply), "ok") != true) {
        throw KessaFailure(KessaFailure::kUnavailable, "Could not remove an unfinished import.");
      }
      node.entry.reset();
      break;
    case Kind::publish:
      break;
  }
  commit(std::move(next), std::pair(i, std::move(node)));
  // Kept only after the commit succeeded; otherwise a resent write would add the same chunk twice.
  if (preview) previews_.push_back(std::move(*preview));
}

// Never returns, and must be called from inside a catch block, since it gets the current
// exception. If saving the checkpoint throws, that exception goes out instead and the request
// stays pending.
void ImportTransfer::drop(std::exception_ptr failure) {
  ImportCheckpoint next = state_;
  next.pending.reset();
  commit(std::move(next));
  std::rethrow_exception(failure);
}

// The archive comes first and memory second: when save() throws, state_ and nodes_ still hold the
// previous checkpoint. The changed node goes into the same save() call as the checkpoint, so its
// offset and the byte progress travel together.
void ImportTransfer::commit(ImportCheckpoint next, NodeUpdate node) {
  if (archive_ != nullptr) {
    std::vector<std::pair<std::int64_t, ImportNode>> nodes;
    if (node) nodes.push_back(*node);
    archive_->save(id_, next, nodes);
  }
  state_ = std::move(next);
  if (node) nodes_[static_cast<std::size_t>(node->first)] = std::move(node->second);
  MutexLock lock(mutex_);
  progress_ = state_.progress;
}

Bytes ImportTransfer::readChunk(ImportSourceAccess& access, const ImportNode& node,
                                std::int64_t size, std::stop_token stop) {
  return ImportSourceAccess::perform(access, stop, [&](ImportSourceAccess& reading) {
    return reading.read(node.source, false, [&](const std::filesystem::path& path) {
      if (path != node.source) throw moved();
      const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      if (!file.valid()) throw std::system_error(errno, std::generic_category(), "open");
      validate(node);
      try {
        // The path was checked after opening, but it may name another file than the descriptor
        // does; this compares the open file itself.
        if (!ImportFingerprint::of(system_.fstat(file.get()), path.filename().string())
                 .sameItem(node.fingerprint)) {
          // Caught just below, so a mismatch and a failed fstat give the same conflict message.
          throw std::system_error(EIO, std::generic_category());
        }
      } catch (const std::exception&) {
        throw KessaFailure(KessaFailure::kConflict,
                           "The source file changed while it was opening.");
      }
      // The last chunk is cut to what remains: a 10-byte file at offset 8 with a chunk size of 4
      // reads 2 bytes.
      const std::int64_t count = std::min(node.fingerprint.size - node.offset, size);
      Bytes bytes(static_cast<std::size_t>(count));
      std::int64_t done = 0;
      while (done < count) {
        // May return fewer bytes than asked, so the loop goes on from `done`.
        const ssize_t got = ::pread(file.get(), bytes.data() + done,
                                    static_cast<std::size_t>(count - done), node.offset + done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw std::system_error(errno, std::generic_category(), "pread");
        // The end came before the scanned size, so the file has shrunk since.
        if (got == 0) throw changed(path);
        done += got;
      }
      // Checked again after reading: bytes read while the file was being changed are thrown away,
      // not uploaded.
      validate(node);
      return bytes;
    });
  });
}

std::int64_t ImportTransfer::chunkSize(const ImportNode& node) const {
  if (node.offset == 0) return kFirstChunk;
  // The policy is loaded anew for each later chunk, so a changed setting applies from the next
  // chunk on.
  return NetworkPolicy::load(connection_.policyPath) == NetworkPolicy::lowImpact ? kFirstChunk
                                                                                 : kChunk;
}

// Runs once the file is fully written, because the cache key needs the version left by its last
// write. Without a range cache the disk cache is not filled either. After a resume, only chunks
// written by this object are there to copy.
void ImportTransfer::copyPreviews(const ImportNode& node) {
  if (!node.entry || !node.entry->head || connection_.rangeCache == nullptr) return;
  for (const auto& [offset, bytes] : previews_) {
    const RangeKey key{.drive = node.entry->drive,
                       .version = *node.entry->head,
                       .offset = offset,
                       .length = static_cast<std::int64_t>(bytes.size())};
    connection_.rangeCache->insert(bytes, key, std::nullopt);
    if (connection_.diskCache != nullptr) connection_.diskCache->insert(bytes, key, std::nullopt);
  }
}

void ImportTransfer::validate(const ImportNode& node) const {
  if (!ImportFingerprint::of(node.source, system_).sameItem(node.fingerprint)) {
    throw changed(node.source);
  }
}

void ImportTransfer::setCurrentName(const ImportNode& node) {
  // Changed in place without saving; the name reaches the archive with the next commit, which
  // starts from a copy of state_.
  state_.progress.currentName = node.source.filename().string();
  MutexLock lock(mutex_);
  progress_.currentName = state_.progress.currentName;
}

std::string ImportTransfer::stagedPath(std::int64_t ordinal) const {
  // A staging path "/s" and the relative path "/a/b" give "/s/a/b"; the root's relative path is
  // empty, so it maps to the staging path itself.
  return state_.staging + nodes_[static_cast<std::size_t>(ordinal)].relative;
}

// The version from the node's latest reply: apply() replaces the entry after each create, write
// and metadata request, so the next command expects what the last one produced.
std::string ImportTransfer::head(std::int64_t ordinal) const {
  const auto& entry = nodes_[static_cast<std::size_t>(ordinal)].entry;
  return entry && entry->head ? *entry->head : std::string();
}

}  // namespace kessa
