/*
 * Opens a journal folder for writing or reading, adds changes to its SQLite queue and reads rows
 * back with their integrity checked. The writer open settles identity and counts in one
 * transaction, then ties the staged payloads to the connection's hooks before it hands the journal
 * out. An enqueued write is hashed before the lock is taken; the insert then checks quotas and
 * dependencies and puts a large payload in a staged file, leaving a text reference in the row.
 * Records are built in decodeChecked, which compares the row digest before it decodes the command.
 * Methods whose names end in Locked rely on a lock the caller holds.
 */
#include "KessaCore/journal/MutationJournal.h"

#include <cmath>
#include <set>

#include "KessaCore/journal/JournalInspector.h"
#include "KessaCore/journal/JournalTransaction.h"
#include "KessaCore/records/FileEntry.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/Sha256.h"

namespace kessa {
namespace {

// States of a row: stored in every journal, never change.
constexpr const char* kPending = "pending";
constexpr const char* kBlocked = "blocked";
constexpr const char* kCommitted = "committed";

using Mode = JournalTransaction::Mode;

JournalValue idText(const Uuid& id) { return JournalValue::text(id.text()); }

// The identity rows of a journal being opened for writing: written when there are none, else
// compared.
void checkOrWriteIdentity(JournalDatabase& database, const std::string& identity,
                          const std::string& drive) {
  // A single row is enough to make this an existing journal: a partly filled table goes to the
  // comparison below and is not completed.
  if (database.query("SELECT key FROM journal_identity").empty()) {
    // The null pointer marks the one fixed value, so "schema" is stored as "1" while the other two
    // rows take the caller's texts.
    const std::pair<const char*, const std::string*> values[] = {
        {"schema", nullptr}, {"identity", &identity}, {"drive", &drive}};
    for (const auto& [key, value] : values) {
      database.query("INSERT INTO journal_identity VALUES(?,?)",
                     {JournalValue::text(key), JournalValue::text(value ? *value : "1")});
    }
    return;
  }
  if (!JournalInspector::namesJournal(JournalInspector::identityRows(database), identity, drive)) {
    throw KessaFailure(KessaFailure::kConflict, MutationJournal::kForeignJournal);
  }
}

// The queue's quota counts, kept in the same transaction as every change of `mutations` by
// triggers, so the enqueue's check reads one row instead of the whole queue
// (docs/journal-queue.md). Stored in every journal's schema: never change.
constexpr JournalSql kCountStatements[] = {
    "CREATE TABLE IF NOT EXISTS mutation_counts(entries INTEGER NOT NULL,"
    "payload_bytes INTEGER NOT NULL)",
    "CREATE TRIGGER IF NOT EXISTS mutation_counts_insert AFTER INSERT ON mutations BEGIN "
    "UPDATE mutation_counts SET entries=entries+1,payload_bytes=payload_bytes+length(NEW.payload);"
    " END",
    "CREATE TRIGGER IF NOT EXISTS mutation_counts_delete AFTER DELETE ON mutations BEGIN "
    "UPDATE mutation_counts SET entries=entries-1,payload_bytes=payload_bytes-length(OLD.payload);"
    " END",
    "CREATE TRIGGER IF NOT EXISTS mutation_counts_payload AFTER UPDATE OF payload ON mutations "
    "BEGIN UPDATE mutation_counts SET "
    "payload_bytes=payload_bytes+length(NEW.payload)-length(OLD.payload); END",
};

// Makes the count table and its triggers where they are missing, with the counts of the queue
// as it stands, once. REQUIRES: inside the writer open's transaction.
void keepCounts(JournalDatabase& database) {
  for (JournalSql statement : kCountStatements) database.query(statement);
  // Seeded only while the table is empty, since insertLocked accepts exactly one count row. Three
  // rows with payloads of 10, 20 and 30 bytes give (3, 60); COALESCE turns the NULL sum of an
  // empty queue into 0. For a staged row, length(payload) measures the reference text, not the
  // file.
  if (database.query("SELECT entries FROM mutation_counts").empty()) {
    database.query(
        "INSERT INTO mutation_counts SELECT COUNT(*),COALESCE(SUM(length(payload)),0) FROM "
        "mutations");
  }
}

// Throws on a cell that is not an integer instead of falling back to 0, because a false zero would
// let the quota check pass.
std::int64_t integerCell(const JournalRow& row, const char* column) {
  const std::int64_t* value = row.at(column).ifInteger();
  if (!value) {
    throw KessaFailure(KessaFailure::kInternal,
                       "The local write journal returned an unreadable count.");
  }
  return *value;
}

}  // namespace

MutationJournal::MutationJournal(std::filesystem::path directory,
                                 std::unique_ptr<JournalDatabase> database, std::string drive,
                                 Quotas quotas, bool overlayEnabled)
    : directory_(std::move(directory)),
      drive_(std::move(drive)),
      quotas_(quotas),
      database_(std::move(database)),
      overlayEnabled_(overlayEnabled) {}

std::unique_ptr<MutationJournal> MutationJournal::openWriter(const std::filesystem::path& directory,
                                                             const std::string& identity,
                                                             const std::string& drive,
                                                             Quotas quotas) {
  // maxBytes may be 0, in which case only changes with an empty payload fit; maxEntries of 0 would
  // refuse every insert, so it is rejected here.
  if (quotas.maxBytes < 0 || quotas.maxEntries < 1 || quotas.maxNamespaceBytes < 1) {
    throw KessaFailure(KessaFailure::kInvalidInput, kInvalidQuota);
  }
  // Released (closed, unlocked) on every failure below.
  std::unique_ptr<JournalDatabase> database = JournalDatabase::openWriter(directory);
  // The identity check comes first, so a foreign journal throws before the count tables and
  // triggers are added to it.
  JournalTransaction::run(*database, Mode::immediate, [&] {
    checkOrWriteIdentity(*database, identity, drive);
    keepCounts(*database);
    StagedPayloads::keepCounts(*database);
  });
  bool overlay = false;
  // Read back from the table because an existing journal may hold "2", while one created a moment
  // ago holds "1".
  const auto schema = database->query("SELECT value FROM journal_identity WHERE key='schema'");
  const std::string* text = schema.empty() ? nullptr : schema.front().at("value").ifText();
  if (text && *text == "2") {
    if (database
            ->query("SELECT name FROM sqlite_master WHERE type='table' AND name IN "
                    "('fs_nodes','fs_links','fs_state')")
            .size() != 3) {
      throw KessaFailure(KessaFailure::kInvalidData, JournalInspector::kIncompleteFileSystem);
    }
    overlay = true;
  }
  std::unique_ptr<MutationJournal> journal(
      new MutationJournal(directory, std::move(database), drive, quotas, overlay));
  // No other thread can reach the journal yet; the lock is taken because staged_, database_ and
  // countDependentsLocked are declared to need it.
  MutexLock lock(journal->mutex_);
  journal->staged_ = std::make_unique<StagedPayloads>(directory, *journal->database_);
  // The hooks keep a bare pointer, so staged_ must be set before they are installed and must not
  // be replaced while the connection lives. Syncing the staged files ahead of the database keeps a
  // durable row from naming a file that is not yet on disk.
  journal->database_->setBeforeSync([staged = journal->staged_.get()] { staged->sync(); });
  // A payload is staged inside the transaction, before its outcome is known, so staged_ learns
  // here whether the rows that name its files were kept.
  journal->database_->setAfterTransaction([staged = journal->staged_.get()](bool committed) {
    if (committed) {
      staged->settle();
    } else {
      staged->giveBack();
    }
  });
  // Until this has run, dependentsKnown_ is false and no commit would prune anything.
  journal->countDependentsLocked();
  return journal;
}

std::unique_ptr<MutationJournal> MutationJournal::openReader(const std::filesystem::path& directory,
                                                             const std::string& identity,
                                                             const std::string& drive) {
  std::unique_ptr<JournalDatabase> database = JournalDatabase::openReader(directory);
  const std::string schema = JournalTransaction::run(*database, Mode::deferred, [&] {
    return JournalInspector::validateIdentity(*database, identity, drive);
  });
  // Schema "2" is the only one that gets past this line, which is why the overlay flag below can
  // be a plain true. A throw here closes the connection through its unique_ptr.
  if (schema != "2") throw KessaFailure(KessaFailure::kUnavailable, kNoFileSystemYet);
  return std::unique_ptr<MutationJournal>(
      new MutationJournal(directory, std::move(database), drive, Quotas{}, true));
}

bool MutationJournal::overlayEnabled() const {
  MutexLock lock(mutex_);
  return overlayEnabled_;
}

void MutationJournal::close() {
  MutexLock lock(mutex_);
  requireNoReplayLocked();
  // Closed but not reset: later operations still find an object in database_, which reports the
  // closed state, instead of a null pointer.
  database_->close();
  // Taking this lock waits for a lookup in progress, whose connection is destroyed below. The flag
  // is needed as well, because a null lookupDatabase_ on its own would make the next lookup open a
  // new connection.
  MutexLock lookupLock(lookupMutex_);
  lookupClosed_ = true;
  lookupDatabase_.reset();
}

JournalDatabase& MutationJournal::lookupDatabaseLocked() {
  if (lookupClosed_) throw KessaFailure(KessaFailure::kConflict, JournalDatabase::kClosed);
  // If the open throws, the pointer stays null and the next lookup tries again.
  if (!lookupDatabase_) lookupDatabase_ = JournalDatabase::openReader(directory_);
  return *lookupDatabase_;
}

void MutationJournal::requireNoReplay() const {
  MutexLock lock(mutex_);
  requireNoReplayLocked();
}

void MutationJournal::requireNoReplayLocked() const {
  if (replaying_) throw KessaFailure(KessaFailure::kConflict, kInFlight);
}

void MutationJournal::syncOnRequest() {
  MutexLock lock(mutex_);
  database_->syncOnRequest();
}

void MutationJournal::sync() {
  JournalDatabase* database = nullptr;
  {
    MutexLock lock(mutex_);
    database = database_.get();
  }
  // The connection lives as long as the journal; only close() ends it, never meanwhile.
  database->sync();
}

void MutationJournal::prepareSession(const std::string& session) {
  MutexLock lock(mutex_);
  JournalTransaction::run(*database_, Mode::immediate, [&] {
    // Clang's thread-safety analysis checks a lambda as a function of its own and does not see the
    // lock taken outside it, so the lock is asserted here.
    mutex_.assertHeld();
    const auto stored = database_->query("SELECT value FROM journal_identity WHERE key='session'");
    if (!stored.empty()) {
      const std::string* text = stored.front().at("value").ifText();
      // An unchanged session leaves rows blocked with 401 as they are, since the same credential
      // was already refused. The return leaves only the lambda; the transaction ends without a
      // change.
      if (text && *text == session) return;
    }
    // Only 401 is lifted: a row blocked with 403, for example, stays blocked. The attempts count
    // is kept.
    database_->query(
        "UPDATE mutations SET state='pending',error=NULL,retry_at=0 WHERE state='blocked' AND "
        "error=401");
    // Stored in the same transaction as the release. If the session could be saved without it, the
    // next call would find a match, return early and leave the rows blocked.
    database_->query("INSERT OR REPLACE INTO journal_identity VALUES('session',?)",
                     {JournalValue::text(session)});
  });
}

Uuid MutationJournal::enqueue(const JournalCommand& command, ByteView payload) {
  // Hashing a large payload takes time, so it is done before the lock. For other commands the
  // digest stays empty, which insertLocked reads as "not taken".
  const std::string digest =
      command.as<JournalCommand::Write>() ? StagedPayloads::digestAhead(payload) : std::string();
  MutexLock lock(mutex_);
  if (overlayEnabled_) throw KessaFailure(KessaFailure::kConflict, kUseFileSystemOperations);
  return JournalTransaction::run(*database_, Mode::immediate, [&] {
    mutex_.assertHeld();
    return insertLocked(command, payload, digest);
  });
}

Uuid MutationJournal::insertLocked(const JournalCommand& command, ByteView payload,
                                   std::string_view payloadDigest) {
  command.validate(payload);
  const Bytes stored = command.storedForm();
  const Uuid id = Uuid::random();
  if (stored.size() > kMaximumCommandBytes) {
    throw KessaFailure(KessaFailure::kTooLarge, kCommandTooLarge);
  }
  const auto counts = database_->query("SELECT entries,payload_bytes FROM mutation_counts");
  // The count row is made at the writer open, so none or several means the table was changed by
  // something else, and the quota cannot be judged.
  if (counts.size() != 1) throw KessaFailure(KessaFailure::kInvalidData, kIntegrityFailure);
  // The triggers count a staged row by the length of its reference, so the file bytes they miss
  // are added to the sum here.
  const std::int64_t stagedBytes = staged_ ? StagedPayloads::uncountedBytes(*database_) : 0;
  // The new payload is taken off the limit. With maxBytes 100 and a payload of 30, up to 70 stored
  // bytes pass and 71 are refused. With maxEntries 10, nine rows still admit a tenth.
  if (integerCell(counts.front(), "payload_bytes") + stagedBytes >
          quotas_.maxBytes - static_cast<std::int64_t>(payload.size()) ||
      integerCell(counts.front(), "entries") >= quotas_.maxEntries) {
    throw KessaFailure(KessaFailure::kNoSpace, kJournalFull);
  }
  for (const Uuid& dependency : command.dependencies()) {
    // The lookup also proves that the row exists and is intact, as recordLocked throws otherwise.
    // Only the command matters, so the staged bytes are not loaded.
    if (recordLocked(dependency, false).command.as<JournalCommand::Delete>()) {
      throw KessaFailure(KessaFailure::kInvalidInput, kDeletedDependency);
    }
  }
  // The type of the payload cell records the choice: text is a reference to a staged file, a blob
  // is the bytes themselves. decodeChecked, headLocked and the snapshot query depend on that, so a
  // reference must not be stored as a blob.
  if (staged_ && command.as<JournalCommand::Write>() &&
      payload.size() >= StagedPayloads::kSmallestBytes) {
    // The bytes go to a staged file, once; the row holds where they are.
    std::string reference =
        staged_->stage(payload, payloadDigest.empty() ? StagedPayloads::digestAhead(payload)
                                                      : std::string(payloadDigest));
    // The row digest covers the reference, not the file's bytes, and must be computed before the
    // reference is moved into the insert below.
    const std::string digest = rowDigest(
        stored, ByteView(reinterpret_cast<const std::uint8_t*>(reference.data()), reference.size()),
        {});
    database_->query("INSERT INTO mutations(id,command,payload,digest) VALUES(?,?,?,?)",
                     {idText(id), JournalValue::blob(stored),
                      JournalValue::text(std::move(reference)), JournalValue::text(digest)});
  } else {
    // The digest is taken with an empty response, which matches how decodeChecked treats a row
    // whose response is still NULL.
    database_->query("INSERT INTO mutations(id,command,payload,digest) VALUES(?,?,?,?)",
                     {idText(id), JournalValue::blob(stored),
                      JournalValue::blob(Bytes(payload.begin(), payload.end())),
                      JournalValue::text(rowDigest(stored, payload, {}))});
  }
  // Counted after the insert, so a check or statement that throws above leaves the counts as they
  // were.
  for (const Uuid& dependency : command.dependencies()) ++dependents_[dependency];
  return id;
}

void MutationJournal::countDependentsLocked() {
  dependents_.clear();
  // Assumed known until a row proves otherwise; for an empty queue, an empty map is the right
  // answer.
  dependentsKnown_ = true;
  for (const JournalRow& row :
       database_->query("SELECT command FROM mutations WHERE state!='committed'")) {
    const Bytes* stored = row.at("command").ifBlob();
    try {
      // Thrown as a DecodingError so that a cell of the wrong kind ends in the same handler as a
      // command that cannot be decoded.
      if (!stored) throw DecodingError("The stored command is not a blob.");
      for (const Uuid& dependency : JournalCommand::fromStoredForm(*stored).dependencies()) {
        ++dependents_[dependency];
      }
    } catch (const DecodingError&) {
      // What this row needs is unknown: nothing is pruned at commit, and pruneCompleted fails on
      // the row as it always did, deleting nothing.
      dependents_.clear();
      dependentsKnown_ = false;
      return;
    }
  }
}

MutationJournal::Snapshot MutationJournal::snapshot() {
  MutexLock lock(mutex_);
  return snapshotLocked();
}

MutationJournal::Snapshot MutationJournal::snapshotLocked() {
  // In SQLite a comparison yields 0 or 1, so SUM counts the matching rows. Blocked rows are part
  // of pending too: two pending rows and one blocked give pending 3, blocked 1. For a staged row,
  // the byte count is read from the 20 characters of the reference that start at the 45th.
  const auto rows = database_->query(
      "SELECT COALESCE(SUM(state!='committed'),0) pending, COALESCE(SUM(state='committed'),0) "
      "completed,\nCOALESCE(SUM(state='blocked'),0) blocked, COALESCE(SUM(CASE WHEN "
      "typeof(payload)='text' THEN CAST(substr(payload,45,20) AS INTEGER) ELSE length(payload) "
      "END),0) bytes FROM mutations");
  // An aggregate query without GROUP BY returns one row even for an empty table, so at(0) holds.
  const JournalRow& row = rows.at(0);
  return Snapshot{.pending = integerCell(row, "pending"),
                  .completed = integerCell(row, "completed"),
                  .blocked = integerCell(row, "blocked"),
                  .payloadBytes = integerCell(row, "bytes")};
}

MutationJournal::Record MutationJournal::record(const Uuid& id) {
  MutexLock lock(mutex_);
  return recordLocked(id);
}

MutationJournal::Record MutationJournal::recordLocked(const Uuid& id, bool loadStaged) {
  const auto rows = database_->query("SELECT * FROM mutations WHERE id=?", {idText(id)});
  if (rows.empty()) throw KessaFailure(KessaFailure::kNotFound, kNotFound);
  return decodeChecked(rows.front(), id, directory_, loadStaged);
}

MutationJournal::Record MutationJournal::decodeRecord(const JournalRow& row, const Uuid& id,
                                                      const std::filesystem::path& journal) {
  return decodeChecked(row, id, journal, true);
}

// Works from the outside in: cell kinds, row digest, staged bytes, replay columns, and the command
// last. The digest covers only command, payload and response. State, attempts, retry_at and error
// are outside it, so the first three are checked for kind and range here.
MutationJournal::Record MutationJournal::decodeChecked(const JournalRow& row, const Uuid& id,
                                                       const std::filesystem::path& journal,
                                                       bool loadStaged) {
  // A column missing from the row reads as NULL, so a required one ends in the damaged failure and
  // an optional one counts as absent.
  const auto cell = [&](const char* column) -> const JournalValue& {
    static const JournalValue kNull;
    const auto found = row.find(column);
    return found == row.end() ? kNull : found->second;
  };
  const auto damaged = [] { return KessaFailure(KessaFailure::kInvalidData, kIntegrityFailure); };
  const Bytes* command = cell("command").ifBlob();
  const Bytes* payload = cell("payload").ifBlob();
  const std::string* reference = cell("payload").ifText();
  const std::string* digest = cell("digest").ifText();
  // The payload must be a blob or a text reference; NULL or a number is damage, while an empty
  // blob is a valid empty payload.
  if (!command || (!payload && !reference) || !digest) throw damaged();
  const Bytes* response = cell("response").ifBlob();
  const ByteView stored =
      payload
          ? ByteView(*payload)
          : ByteView(reinterpret_cast<const std::uint8_t*>(reference->data()), reference->size());
  if (rowDigest(*command, stored, response ? ByteView(*response) : ByteView()) != *digest) {
    throw damaged();
  }
  std::optional<Bytes> staged;
  if (reference && loadStaged) {
    staged = StagedPayloads::load(journal, *reference);
    if (!staged) throw damaged();
  }
  const std::string* state = cell("state").ifText();
  const std::int64_t* attempts = cell("attempts").ifInteger();
  std::optional<double> retryAt;
  // SQLite may return the time as an integer or a real, for example 0 or 12.5, so both kinds are
  // accepted. A cell of another kind leaves retryAt empty and fails the check below.
  if (const std::int64_t* whole = cell("retry_at").ifInteger()) retryAt = double(*whole);
  if (const double* real = cell("retry_at").ifReal()) retryAt = *real;
  // The order matters: the null and empty tests come before the dereferences that follow them.
  if (!state || !attempts || *attempts < 0 || !retryAt || !std::isfinite(*retryAt) ||
      (*state != kPending && *state != kBlocked && *state != kCommitted)) {
    throw damaged();
  }
  std::optional<JournalCommand> decoded;
  try {
    // The digest has already matched, so a failure here means stored bytes that are intact but not
    // understood, which gets its own message.
    decoded = JournalCommand::fromStoredForm(*command);
  } catch (const DecodingError&) {
    throw KessaFailure(KessaFailure::kInvalidData, kUnreadableOperation);
  }
  const std::int64_t* error = cell("error").ifInteger();
  // When a staged payload is not loaded, the record carries empty bytes, just as for a change
  // without a payload, so callers that pass loadStaged false must not rely on payload.
  return Record{.id = id,
                .command = std::move(*decoded),
                .storedCommand = *command,
                .payload = staged    ? std::move(*staged)
                           : payload ? *payload
                                     : Bytes(),
                .response = response ? std::optional<Bytes>(*response) : std::nullopt,
                .state = *state,
                .attempts = *attempts,
                .retryAt = *retryAt,
                .error = error ? std::optional<std::int64_t>(*error) : std::nullopt};
}

std::string MutationJournal::rowDigest(ByteView command, ByteView payload, ByteView response) {
  Sha256 hash;
  // The length in front of each part fixes the boundaries. Without it, "ab" + "c" and "a" + "bc"
  // would hash alike; with it, the input starts with 2 and a zero byte in one case and with 1 and
  // a zero byte in the other.
  for (const ByteView part : {command, payload, response}) {
    hash.update(std::to_string(part.size()));
    // The explicit length of 1 is needed, because a string_view made from "\0" alone stops at the
    // zero byte and is empty.
    hash.update(std::string_view("\0", 1));
    hash.update(part);
  }
  return hash.finishHex();
}

std::string MutationJournal::resolveLocked(const JournalVersion& version) {
  if (const std::string* remote = version.remoteVersion()) return *remote;
  const Record earlier = recordLocked(*version.resultId(), false);
  // A change still waiting has no receipt to read, and a receipt without a head names no version;
  // both end in the throw below.
  if (earlier.state == kCommitted && earlier.response) {
    const FileEntry receipt = FileEntry::fromJson(json::parse(*earlier.response));
    if (receipt.head) return *receipt.head;
  }
  throw KessaFailure(KessaFailure::kInvalidData, kNoCommittedReceipt);
}

std::optional<MutationJournal::Head> MutationJournal::headLocked() {
  // Blocked rows are selected as well, so a blocked change holds back those behind it instead of
  // being passed over.
  const auto rows =
      database_->query("SELECT * FROM mutations WHERE state!='committed' ORDER BY seq LIMIT 1");
  if (rows.empty()) return std::nullopt;
  const JournalRow& row = rows.front();
  const std::string* text = row.at("id").ifText();
  const std::optional<Uuid> id = text ? Uuid::parse(*text) : std::nullopt;
  if (!id) throw KessaFailure(KessaFailure::kInvalidData, kInvalidOperationId);
  Head head{.record = decodeChecked(row, *id, directory_, false), .staged = std::nullopt};
  const auto payload = row.find("payload");
  if (const std::string* reference = payload == row.end() ? nullptr : payload->second.ifText()) {
    // Opened under the same lock as the row's read. collectStagedLocked needs that lock too, so it
    // cannot remove the file between the two steps.
    head.staged = StagedPayloads::open(directory_, *reference);
    if (!head.staged) throw KessaFailure(KessaFailure::kInvalidData, kIntegrityFailure);
  }
  return head;
}

void MutationJournal::collectStagedLocked() {
  // A reader has no staged_, so there is nothing to collect.
  if (!staged_) return;
  try {
    // Bookkeeping only: a count row lost to a power loss is found again at the next open.
    database_->withoutSync([&] {
      mutex_.assertHeld();
      staged_->collect(*database_);
    });
  } catch (const KessaFailure&) {
    // The files stay until a later collection or the next open.
  }
}

void MutationJournal::setOverlay(JournalOverlay* overlay) {
  MutexLock lock(mutex_);
  // The pointer is not owned: storing null detaches the overlay and does not delete it.
  overlay_ = overlay;
}

}  // namespace kessa
