/*
 * Keeps imports in a SQLite database as JSON blobs, each stored beside the SHA-256 of its exact
 * bytes. create() writes a record and a first checkpoint; after that update() replaces only the
 * record, while save() replaces the checkpoint and the nodes it is given. restore() joins these
 * separately written parts again and refuses the whole result if one digest or cross-check fails.
 * The identity row ties the database to one account and is settled in the constructor before the
 * import tables are touched.
 */
#include "KessaCore/transfers/import/ImportArchive.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "KessaCore/journal/JournalTransaction.h"
#include "KessaCore/records/KessaFailure.h"
#include "KessaCore/transfers/import/ImportSourceUrl.h"
#include "platform/Base64.h"
#include "platform/FileUrl.h"
#include "platform/FolderListing.h"
#include "platform/Sha256.h"

namespace kessa {
namespace {

using Value = JournalValue;
using Row = JournalRow;

constexpr const char* kOtherAccount = "Reconnect the original account to resume these imports.";
// Folder entries whose names have another length are not taken for archives and are skipped.
constexpr std::size_t kIdentityLength = 64;
constexpr std::int64_t kMinimumBytes = 1048576;

// One stored import's record: the job, its source and a token that tells, after a restart,
// whether the source path still names the same item (this system has no bookmarks).
struct Record {
  ImportJob job;
  std::filesystem::path source;
  // None when the source could not be examined at creation; restore() then has no source to offer
  // for this import.
  std::optional<Bytes> bookmark;

  static Record fromJson(const Json& object) {
    Record record{.job = json::required<ImportJob>(object, "job"),
                  .source = requiredSourceUrl(object, "source"),
                  .bookmark = std::nullopt};
    // A missing bookmark is valid, but one that is present and not Base64 is a decoding error,
    // which verified() reports as kUnverified.
    if (auto text = json::optional<std::string>(object, "bookmark")) {
      record.bookmark = decodeBase64(*text);
      if (!record.bookmark) throw DecodingError("key \"bookmark\": expected Base64 text");
    }
    return record;
  }
  Json toJson() const {
    Json object = {{"job", job.toJson()}, {"source", FileUrl::ofItem(source)}};
    if (bookmark) object["bookmark"] = encodeBase64(*bookmark);
    return object;
  }
};

[[noreturn]] void unverified() {
  throw KessaFailure(KessaFailure::kInternal, ImportArchive::kUnverified);
}

// Callers encode once and use the same bytes for both the blob and its digest. Encoding a second
// time for the digest would make verification depend on the JSON writer giving identical text.
Bytes encoded(const Json& value) {
  const std::string text = json::write(value);
  return Bytes(text.begin(), text.end());
}

// The blob under `column`, whose digest under `digestColumn` must match, decoded as T.
template <class T>
T verified(const Row& row, const char* column, const char* digestColumn) {
  const auto blob = row.find(column);
  const auto digest = row.find(digestColumn);
  // An absent column and a value of the wrong SQL type are treated alike: neither can be checked,
  // so neither is decoded.
  if (blob == row.end() || digest == row.end() || blob->second.ifBlob() == nullptr ||
      digest->second.ifText() == nullptr) {
    unverified();
  }
  const Bytes& bytes = *blob->second.ifBlob();
  // The digest is taken over the stored bytes before they are parsed, so altered content never
  // reaches fromJson. A blob that matches its digest can still fail to decode, and that ends in
  // the same failure.
  if (Sha256::hex(bytes) != *digest->second.ifText()) unverified();
  try {
    return T::fromJson(json::parse(bytes));
  } catch (const DecodingError&) {
    unverified();
  }
}

// The status of `path` itself, or none when it cannot be read.
std::optional<struct stat> statusOf(ImportSourceSystem& sources,
                                    const std::filesystem::path& path) {
  try {
    return sources.lstat(path);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

// The location token of `source`: its path and identity now.
std::optional<Bytes> bookmarkOf(ImportSourceSystem& sources, const std::filesystem::path& source) {
  // lstat describes a symbolic link itself, not its target, so a link chosen as the source is
  // identified by its own inode.
  const std::optional<struct stat> status = statusOf(sources, source);
  if (!status) return std::nullopt;
  return encoded({{"path", source.string()},
                  {"device", static_cast<std::uint64_t>(status->st_dev)},
                  {"inode", static_cast<std::uint64_t>(status->st_ino)}});
}

// `source` when `bookmark` still names it: the same path holding the same item.
std::optional<std::filesystem::path> resolved(ImportSourceSystem& sources, const Bytes& bookmark,
                                              const std::filesystem::path& source) {
  try {
    const Json token = json::parse(bookmark);
    const std::filesystem::path path = json::required<std::string>(token, "path");
    // The path inside the token must agree with the record's source before the disk is consulted.
    if (path != source) return std::nullopt;
    const std::optional<struct stat> status = statusOf(sources, path);
    // The same path is not enough: if the source had inode 12 and another file with inode 15 now
    // has its name, the result is none. Editing the file in place keeps its inode and still
    // resolves, so this says nothing about unchanged content.
    if (!status || json::required<std::uint64_t>(token, "device") != status->st_dev ||
        json::required<std::uint64_t>(token, "inode") != status->st_ino) {
      return std::nullopt;
    }
    return path;
  } catch (const DecodingError&) {
    return std::nullopt;
  }
}

// The prefix is part of the compared text: identity "ab" is stored as "1:ab". Changing it would
// make the constructor refuse every existing archive with 409.
std::string storedIdentity(const std::string& identity) { return "1:" + identity; }

// Gives none both for a missing row and for a value that is not text. The constructor then writes
// the identity, whereas requireFinished() fails, because an empty optional never equals a string.
std::optional<std::string> identityRow(JournalDatabase& database) {
  const auto rows = database.query("SELECT value FROM journal_identity WHERE key='imports'");
  if (rows.empty()) return std::nullopt;
  const auto value = rows.front().find("value");
  if (value == rows.front().end() || value->second.ifText() == nullptr) return std::nullopt;
  return *value->second.ifText();
}

void requireFinished(JournalDatabase& database, const std::string& name) {
  // One transaction around all the reads, so the identity and the rows come from the same state of
  // the database.
  JournalTransaction::run(database, JournalTransaction::Mode::deferred, [&] {
    if (identityRow(database) != storedIdentity(name)) unverified();
    for (const Row& row :
         database.query("SELECT record,record_digest,checkpoint,checkpoint_digest FROM imports")) {
      const Record record = verified<Record>(row, "record", "record_digest");
      const auto checkpoint = verified<ImportCheckpoint>(row, "checkpoint", "checkpoint_digest");
      // The record and the checkpoint are written by separate calls and can disagree after an
      // interruption. Both must say the import has ended; a finished job with an open checkpoint
      // still blocks the change of account.
      if (!record.job.finished() ||
          !(checkpoint.progress.complete || checkpoint.progress.cancelled)) {
        throw KessaFailure(KessaFailure::kConflict,
                           "Saved imports belong to an earlier connection. Reconnect that "
                           "connection to finish or cancel them before changing accounts. The "
                           "saved tasks have been kept on this computer.");
      }
    }
  });
}

}  // namespace

void ImportArchive::requireNoOtherPendingImports(const std::filesystem::path& root,
                                                 const std::string& identity) {
  std::vector<std::filesystem::path> entries;
  try {
    entries = FolderListing::entries(root);
  } catch (const std::system_error& error) {
    // No root folder means no archive was ever made there, so nothing can be pending. Other
    // listing errors are passed on, since they leave that question open.
    if (error.code().value() == ENOENT) return;
    throw;
  }
  for (const std::filesystem::path& entry : entries) {
    const std::string name = entry.filename().string();
    // The account's own archive is skipped, so its unfinished imports do not block it.
    if (name == identity || name.size() != kIdentityLength) continue;
    const std::unique_ptr<JournalDatabase> database = JournalDatabase::openReader(entry);
    requireFinished(*database, name);
  }
}

ImportArchive::ImportArchive(const std::filesystem::path& directory, std::string identity,
                             std::int64_t maximumBytes, ImportSourceSystem& sources)
    : identity_(std::move(identity)),
      sources_(sources),
      database_(JournalDatabase::openWriter(directory)) {
  // The database was already opened in the initializer list, so the size check below runs with the
  // folder in place and the writer lock held.
  MutexLock lock(mutex_);
  std::int64_t pageSize = 4096;
  if (const auto rows = database_->query("PRAGMA page_size"); !rows.empty()) {
    if (const auto found = rows.front().find("page_size"); found != rows.front().end()) {
      if (const std::int64_t* size = found->second.ifInteger()) pageSize = *size;
    }
  }
  if (maximumBytes < kMinimumBytes) {
    throw KessaFailure(KessaFailure::kInvalidInput, "The import archive needs at least 1 MiB.");
  }
  // The cap is turned into whole pages, rounding down: 268435456 bytes at 4096 bytes a page give
  // 65536 pages. It is set before the tables are made, so they count towards it.
  database_->limitPages(maximumBytes / pageSize);
  JournalTransaction::run(*database_, JournalTransaction::Mode::immediate, [&] {
    // The stored identity is compared before any write, so a foreign archive is refused without
    // gaining tables or a new identity.
    if (const auto stored = identityRow(*database_)) {
      if (*stored != storedIdentity(identity_)) {
        throw KessaFailure(KessaFailure::kConflict,
                           "These imports belong to a different connection or archive version. "
                           "The saved tasks have been preserved.");
      }
    } else {
      // OR REPLACE matters when a row exists but its value is not text, which identityRow()
      // reports as none.
      database_->query("INSERT OR REPLACE INTO journal_identity(key,value) VALUES('imports',?)",
                       {Value::text(storedIdentity(identity_))});
    }
    // No foreign key links the two tables, so remove() has to delete an import's nodes itself.
    database_->query(
        "CREATE TABLE IF NOT EXISTS imports(id TEXT PRIMARY KEY,record BLOB NOT NULL,"
        "record_digest TEXT NOT NULL,checkpoint BLOB NOT NULL,checkpoint_digest TEXT NOT NULL)");
    // The key of job and ordinal is what lets save() replace a single node by its position.
    database_->query(
        "CREATE TABLE IF NOT EXISTS import_nodes(job TEXT NOT NULL,ordinal INTEGER NOT NULL,"
        "node BLOB NOT NULL,digest TEXT NOT NULL,PRIMARY KEY(job,ordinal))");
  });
}

void ImportArchive::requireIdentity(const std::string& identity) const {
  if (identity != identity_) throw KessaFailure(KessaFailure::kConflict, kOtherAccount);
}

std::pair<ImportJob, ImportCheckpoint> ImportArchive::create(const std::filesystem::path& source,
                                                             const std::string& drive,
                                                             const std::string& directory,
                                                             const std::string& identity,
                                                             const Uuid& id) {
  requireIdentity(identity);
  ImportJob job;
  job.id = id;
  job.name = source.filename().string();
  job.drive = drive;
  job.destination = directory;
  const Record record{.job = job, .source = source, .bookmark = bookmarkOf(sources_, source)};
  const ImportCheckpoint checkpoint = ImportCheckpoint::begin(source, drive, directory);

  MutexLock lock(mutex_);
  const Bytes recordJson = encoded(record.toJson());
  const Bytes checkpointJson = encoded(checkpoint.toJson());
  JournalTransaction::run(*database_, JournalTransaction::Mode::immediate, [&] {
    // A plain INSERT, so an id already stored fails on the primary key instead of overwriting
    // another import. The values follow the column order of the CREATE TABLE statement.
    database_->query(
        "INSERT INTO imports VALUES(?,?,?,?,?)",
        {Value::text(id.text()), Value::blob(recordJson), Value::text(Sha256::hex(recordJson)),
         Value::blob(checkpointJson), Value::text(Sha256::hex(checkpointJson))});
  });
  return {job, checkpoint};
}

std::vector<ImportArchive::Saved> ImportArchive::restore(const std::string& identity) {
  MutexLock lock(mutex_);
  requireIdentity(identity);
  std::vector<Saved> restored;
  for (const Row& row : database_->query("SELECT * FROM imports ORDER BY rowid")) {
    const Record record = verified<Record>(row, "record", "record_digest");
    ImportCheckpoint checkpoint =
        verified<ImportCheckpoint>(row, "checkpoint", "checkpoint_digest");
    const auto id = row.find("id");
    // Each digest covers only its own blob, so a valid blob placed in the wrong row would pass.
    // Comparing the id, drive and source ties the row, record and checkpoint together.
    if (id == row.end() || id->second.ifText() == nullptr ||
        *id->second.ifText() != record.job.id.text() || record.job.drive != checkpoint.drive ||
        record.source != checkpoint.source) {
      unverified();
    }
    std::vector<ImportNode> nodes;
    for (const Row& nodeRow : database_->query(
             "SELECT * FROM import_nodes WHERE job=? ORDER BY ordinal", {id->second})) {
      const auto ordinal = nodeRow.find("ordinal");
      // The number of nodes read so far is the ordinal expected next. With rows 0, 1 and 3, the
      // third is compared with 2 and the restore fails, so a lost node cannot shift the later ones
      // unnoticed.
      if (ordinal == nodeRow.end() || ordinal->second.ifInteger() == nullptr ||
          *ordinal->second.ifInteger() != static_cast<std::int64_t>(nodes.size())) {
        unverified();
      }
      nodes.push_back(verified<ImportNode>(nodeRow, "node", "digest"));
    }
    checkpoint.validate(nodes);

    Saved saved{.job = record.job,
                .checkpoint = std::move(checkpoint),
                .nodes = std::move(nodes),
                .source = std::nullopt};
    // The checkpoint's progress replaces the one in the record, because save() advances the
    // checkpoint without touching the record.
    saved.job.progress = saved.checkpoint.progress;
    saved.job.bytesPerSecond = 0;
    // The state is derived again from the checkpoint, whatever the record held; complete wins if
    // both flags are set. An import stored as queued or running therefore comes back paused.
    if (saved.job.progress.complete) {
      saved.job.state = ImportJob::State::complete;
    } else if (saved.job.progress.cancelled) {
      saved.job.state = ImportJob::State::cancelled;
    } else {
      saved.job.state = ImportJob::State::paused;
      saved.job.error = kResumeNote;
      // Left empty when the token is missing or no longer matches; the import is still returned,
      // only without a source.
      if (record.bookmark) saved.source = resolved(sources_, *record.bookmark, record.source);
    }
    restored.push_back(std::move(saved));
  }
  return restored;
}

void ImportArchive::update(const ImportJob& job) {
  MutexLock lock(mutex_);
  const auto rows = database_->query("SELECT record,record_digest FROM imports WHERE id=?",
                                     {Value::text(job.id.text())});
  if (rows.empty()) unverified();
  // The old record is read so that its source and bookmark carry over; only the job is replaced.
  // The mutex and the writer lock keep the row from changing between this read and the update
  // below.
  Record record = verified<Record>(rows.front(), "record", "record_digest");
  record.job = job;
  const Bytes recordJson = encoded(record.toJson());
  JournalTransaction::run(*database_, JournalTransaction::Mode::immediate, [&] {
    database_->query("UPDATE imports SET record=?,record_digest=? WHERE id=?",
                     {Value::blob(recordJson), Value::text(Sha256::hex(recordJson)),
                      Value::text(job.id.text())});
  });
}

void ImportArchive::save(const Uuid& id, const ImportCheckpoint& checkpoint,
                         const std::vector<std::pair<std::int64_t, ImportNode>>& nodes) {
  MutexLock lock(mutex_);
  const Bytes checkpointJson = encoded(checkpoint.toJson());
  const Value key = Value::text(id.text());
  JournalTransaction::run(*database_, JournalTransaction::Mode::immediate, [&] {
    // An UPDATE that matches no row succeeds silently, and the nodes would then be stored without
    // an import. This check stops that before the first write.
    if (database_->query("SELECT id FROM imports WHERE id=?", {key}).empty()) unverified();
    database_->query("UPDATE imports SET checkpoint=?,checkpoint_digest=? WHERE id=?",
                     {Value::blob(checkpointJson), Value::text(Sha256::hex(checkpointJson)), key});
    // Ordinals are not checked for gaps here. A caller that has saved 0 and 1 must go on with 2;
    // skipping to 3 is accepted now but makes restore() fail later.
    for (const auto& [ordinal, node] : nodes) {
      const Bytes nodeJson = encoded(node.toJson());
      database_->query("INSERT OR REPLACE INTO import_nodes VALUES(?,?,?,?)",
                       {key, Value::integer(ordinal), Value::blob(nodeJson),
                        Value::text(Sha256::hex(nodeJson))});
    }
  });
}

void ImportArchive::remove(const std::vector<Uuid>& ids) {
  MutexLock lock(mutex_);
  JournalTransaction::run(*database_, JournalTransaction::Mode::immediate, [&] {
    for (const Uuid& id : ids) {
      const Value key = Value::text(id.text());
      const auto rows =
          database_->query("SELECT checkpoint,checkpoint_digest FROM imports WHERE id=?", {key});
      // This also covers an id listed twice: its second pass finds the row already deleted.
      if (rows.empty()) continue;
      // The checkpoint is verified before its flags are believed, so an import that cannot be
      // verified is not deleted either.
      const auto checkpoint =
          verified<ImportCheckpoint>(rows.front(), "checkpoint", "checkpoint_digest");
      // Throwing inside the transaction also undoes the deletions made for earlier ids in the
      // list.
      if (!checkpoint.progress.complete && !checkpoint.progress.cancelled) {
        throw KessaFailure(KessaFailure::kConflict,
                           "Finish or cancel the import before clearing it.");
      }
      database_->query("DELETE FROM import_nodes WHERE job=?", {key});
      database_->query("DELETE FROM imports WHERE id=?", {key});
    }
  });
  // The rows are gone for good; a vacuum that fails only leaves the space for a later one.
  try {
    // With 4096-byte pages, 128 pages are at most 512 KiB a call, which keeps the work short after
    // a large removal. It runs after the transaction, so its failure cannot bring the deleted rows
    // back.
    database_->query("PRAGMA incremental_vacuum(128)");
  } catch (const KessaFailure&) {
  }
}

void ImportArchive::close() {
  // Taking the mutex makes close() wait for an operation in progress. The database object itself
  // stays, so later calls reach a closed database rather than a null pointer.
  MutexLock lock(mutex_);
  database_->close();
}

}  // namespace kessa
