#include "KessaCore/journal/JournalDatabase.h"

#include <fcntl.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "KessaCore/journal/JournalBackup.h"
#include "KessaCore/journal/JournalResultCode.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/CreateFolders.h"
#include "platform/PrivateFiles.h"
#include "platform/UniqueFd.h"

namespace kessa {
namespace {

// The connection settings of a writer, in this order; auto_vacuum must come before any table.
// docs/journal-database.md says why each is there.
constexpr JournalSql kWriterSettings[] = {
    "PRAGMA auto_vacuum=INCREMENTAL", "PRAGMA journal_mode=WAL",
    "PRAGMA synchronous=FULL",        "PRAGMA fullfsync=ON",
    "PRAGMA checkpoint_fullfsync=ON", "PRAGMA trusted_schema=OFF",
    "PRAGMA secure_delete=ON",        "PRAGMA journal_size_limit=16777216",
};
constexpr JournalSql kReaderSettings[] = {"PRAGMA query_only=ON", "PRAGMA trusted_schema=OFF"};
constexpr int kWriterBusyMilliseconds = 1000;
// SQLite's own point of an automatic checkpoint, kept when the commit hook replaces it.
constexpr int kCheckpointPages = 1000;
constexpr int kReaderBusyMilliseconds = 250;

// The base tables. Their text is stored in every journal's schema: never change.
constexpr JournalSql kCreateIdentity =
    "CREATE TABLE IF NOT EXISTS journal_identity(key TEXT PRIMARY KEY,value TEXT NOT NULL)";
constexpr JournalSql kCreateMutations =
    "CREATE TABLE IF NOT EXISTS mutations(\n"
    "  seq INTEGER PRIMARY KEY AUTOINCREMENT,id TEXT UNIQUE NOT NULL,\n"
    "  command BLOB NOT NULL,payload BLOB NOT NULL,digest TEXT NOT NULL,\n"
    "  state TEXT NOT NULL DEFAULT 'pending',attempts INTEGER NOT NULL DEFAULT 0,\n"
    "  retry_at REAL NOT NULL DEFAULT 0,error INTEGER,response BLOB)";

constexpr const char* kCannotOpen =
    "Cannot open the local write journal. Your pending files have been preserved.";
constexpr const char* kNotDurable = "The local journal could not enable durable writes.";
constexpr const char* kCannotSyncFolder = "Cannot synchronize the local journal directory.";
constexpr const char* kReaderNoFolder =
    "Cannot find the saved changes on this computer. Keep the original connection and local files.";
constexpr const char* kReaderCannotOpen =
    "Cannot inspect saved changes on this computer. Keep the original connection and local files.";

// The folder with its parents, 0700 for those made, and the folder itself narrowed to 0700.
void prepareFolder(const std::filesystem::path& directory, FileSystem& files) {
  createFolders(directory, 0700, files);
  files.chmod(-1, directory, 0700);
}

FileLock takeWriterLock(const std::filesystem::path& file, FileSystem& files) {
  try {
    if (auto lock = PrivateFiles(files).lock(file, PrivateFiles::Check::owned, false)) {
      return std::move(*lock);
    }
  } catch (const std::system_error&) {
    // A lock file that cannot be opened or locked means the same to the user as a held one.
  }
  throw KessaFailure(KessaFailure::kConflict, JournalDatabase::kInUse);
}

// Makes "journal.sqlite" exist as a regular file of mode 0600 before SQLite sees it: SQLite
// would create it with a wider mode and narrowing it later leaves a window. The descriptor is
// closed before SQLite opens the file, since closing any descriptor of a file drops every
// POSIX lock this process holds on it, SQLite's included.
void prepareJournalFile(const std::filesystem::path& file, FileSystem& files) {
  UniqueFd fd;
  try {
    fd = PrivateFiles(files).open(file, O_RDWR | O_CREAT | O_NONBLOCK, PrivateFiles::Check::owned);
  } catch (const std::system_error&) {
    throw KessaFailure(KessaFailure::kNoSpace, kCannotOpen);
  }
  files.chmod(fd.get(), file, 0600);
}

// SQLite never creates the file here (it exists) nor follows a link to it; a file swapped in
// between is caught by the check that follows the open.
sqlite3* openJournalFile(const std::filesystem::path& file, FileSystem& files) {
  sqlite3* handle = nullptr;
  const int code = sqlite3_open_v2(
      file.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
      nullptr);
  std::optional<FileFacts> facts;
  try {
    if (code == SQLITE_OK) facts = files.stat(file, false);
  } catch (const std::system_error&) {
    // Read as a file that is not there: the open is refused below.
  }
  if (!facts || facts->kind != FileKind::regular || facts->permissions != 0600) {
    sqlite3_close_v2(handle);
    throw KessaFailure(KessaFailure::kNoSpace, kCannotOpen);
  }
  return handle;
}

void syncFolder(const std::filesystem::path& directory, FileSystem& files) {
  try {
    PrivateFiles(files).syncFolder(directory);
  } catch (const std::system_error&) {
    throw KessaFailure(KessaFailure::kNoSpace, kCannotSyncFolder);
  }
}

}  // namespace

std::unique_ptr<JournalDatabase> JournalDatabase::openWriter(const std::filesystem::path& directory,
                                                             FileSystem& files) {
  prepareFolder(directory, files);
  // From here on the object's release undoes whatever a failure leaves behind.
  std::unique_ptr<JournalDatabase> database(new JournalDatabase());
  database->directory_ = directory;
  database->files_ = &files;
  database->lock_ = takeWriterLock(directory / kLockName, files);
  prepareJournalFile(directory / kFileName, files);
  database->handle_ = openJournalFile(directory / kFileName, files);
  sqlite3_busy_timeout(database->handle_, kWriterBusyMilliseconds);
  for (JournalSql setting : kWriterSettings) database->query(setting);
  database->requireSetting("PRAGMA journal_mode", "journal_mode", Value::text("wal"));
  database->requireSetting("PRAGMA synchronous", "synchronous", Value::integer(2));
  database->requireSetting("PRAGMA fullfsync", "fullfsync", Value::integer(1));
  database->query(kCreateIdentity);
  database->query(kCreateMutations);
  syncFolder(directory, files);
  database->reserve_ = directory / kReserveName;
  database->keepReserve();
  return database;
}

std::unique_ptr<JournalDatabase> JournalDatabase::openReader(
    const std::filesystem::path& directory) {
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(directory, error);
  if (error) throw KessaFailure(KessaFailure::kInvalidData, kReaderNoFolder);
  std::unique_ptr<JournalDatabase> database(new JournalDatabase());
  database->directory_ = resolved;
  const std::filesystem::path file = resolved / kFileName;
  const int code =
      sqlite3_open_v2(file.c_str(), &database->handle_,
                      SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (code != SQLITE_OK) throw KessaFailure(KessaFailure::kInvalidData, kReaderCannotOpen);
  sqlite3_busy_timeout(database->handle_, kReaderBusyMilliseconds);
  for (JournalSql setting : kReaderSettings) database->query(setting);
  return database;
}

JournalDatabase::~JournalDatabase() { close(); }

std::vector<JournalDatabase::Row> JournalDatabase::query(JournalSql sql,
                                                         const std::vector<Value>& values) {
  if (handle_ == nullptr) throw KessaFailure(KessaFailure::kConflict, kClosed);
  JournalStatement statement = takeStatement(sql);
  // Kept for the next run on every way out, a failed one included (release() resets it).
  struct Keep {
    JournalDatabase& database;
    JournalSql sql;
    JournalStatement& statement;
    ~Keep() { database.keepStatement(sql, statement); }
  } keep{*this, sql, statement};
  if (!statement.readOnly()) {
    MutexLock lock(mutex_);
    if (storageFailure_) throw *storageFailure_;
    if (logSync_) logSync_->requireNoFailure();
    // Counted before it runs: a write that fails part-way may still have changed pages.
    writes_.fetch_add(1);
  }
  if (beforeSync_ && synced_ && !logSync_ &&
      (std::string_view(sql.text()) == "COMMIT" ||
       (!statement.readOnly() && sqlite3_get_autocommit(handle_) != 0))) {
    beforeSync_();
  }
  statement.bind(values);
  std::vector<Row> rows;
  try {
    while (statement.step()) rows.push_back(statement.row());
  } catch (const KessaFailure& failure) {
    if (JournalResultCode::isStorageFailure(statement.failedCode())) {
      MutexLock lock(mutex_);
      if (!storageFailure_) storageFailure_ = failure;
    }
    throw;
  }
  return rows;
}

JournalDatabase::ContentMark JournalDatabase::contentMark() {
  if (handle_ == nullptr) throw KessaFailure(KessaFailure::kConflict, kClosed);
  ContentMark mark{.writes = writes_.load(), .dataVersion = 0};
  // The pager's version moves with this connection's commits and, checked at the start of each
  // read transaction, with those of every other connection.
  JournalResultCode::check(
      sqlite3_file_control(handle_, "main", SQLITE_FCNTL_DATA_VERSION, &mark.dataVersion));
  return mark;
}

void JournalDatabase::syncOnRequest(FileSystem& files) {
  if (handle_ == nullptr) throw KessaFailure(KessaFailure::kConflict, kClosed);
  query("PRAGMA synchronous=NORMAL");
  requireSetting("PRAGMA synchronous", "synchronous", Value::integer(1));
  logSync_ = std::make_unique<JournalLogSync>(
      std::filesystem::path(sqlite3_db_filename(handle_, "main")).concat("-wal"), files,
      JournalLogSync::kBound, [this] {
        if (beforeSync_) beforeSync_();
      });
  sqlite3_wal_hook(handle_, &JournalDatabase::committed, this);
  // An earlier process killed before its log was synced left its commits in the kernel's
  // pages only: they count as one commit not yet synced.
  logSync_->committed();
}

int JournalDatabase::committed(void* database, sqlite3* handle, const char* name, int pages) {
  auto& self = *static_cast<JournalDatabase*>(database);
  // The commit's writes are in the log, so it counts.
  self.logSync_->committed();
  // The automatic checkpoint this hook replaces, run as SQLite's own would; it syncs the log,
  // so what the rows refer to goes first (a failure leaves the log as it is, to fold in later).
  if (pages >= kCheckpointPages) {
    try {
      if (self.beforeSync_) self.beforeSync_();
      sqlite3_wal_checkpoint(handle, name);
    } catch (const std::exception&) {
      // The next sync reports the failure; the commit itself stands.
    }
  }
  return SQLITE_OK;
}

void JournalDatabase::sync() {
  if (handle_ == nullptr) throw KessaFailure(KessaFailure::kConflict, kClosed);
  syncThrough(UINT64_MAX);
}

std::uint64_t JournalDatabase::commitCount() const { return logSync_ ? logSync_->commits() : 0; }

void JournalDatabase::syncThrough(std::uint64_t commit) {
  if (handle_ == nullptr) throw KessaFailure(KessaFailure::kConflict, kClosed);
  if (logSync_) logSync_->syncThrough(commit);
}

void JournalDatabase::limitPages(std::int64_t pages) {
  if (handle_ == nullptr) throw KessaFailure(KessaFailure::kConflict, kClosed);
  // A pragma takes no bound parameter; the text is made from an integer alone.
  const std::string sql = "PRAGMA max_page_count=" + std::to_string(pages);
  JournalResultCode::check(sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, nullptr));
}

void JournalDatabase::backup(const std::filesystem::path& destination, std::stop_token token,
                             const Clock& clock, FileSystem& files) {
  if (handle_ == nullptr) throw KessaFailure(KessaFailure::kConflict, kClosed);
  JournalBackup::copy(handle_, directory_, destination, std::move(token), clock, files);
}

void JournalDatabase::setSynced(bool synced) {
  if (!synced) {
    query("PRAGMA synchronous=NORMAL");
    synced_ = false;
    return;
  }
  try {
    query("PRAGMA synchronous=FULL");
    synced_ = true;
  } catch (const KessaFailure& failure) {
    // Later commits would be acknowledged without their sync: refuse them instead.
    MutexLock lock(mutex_);
    if (!storageFailure_) storageFailure_ = failure;
  }
}

JournalStatement JournalDatabase::takeStatement(JournalSql sql) {
  {
    MutexLock lock(mutex_);
    const auto kept = prepared_.find(sql.text());
    if (kept != prepared_.end()) {
      sqlite3_stmt* statement = kept->second;
      prepared_.erase(kept);
      return JournalStatement(statement);
    }
  }
  return JournalStatement(handle_, sql);
}

void JournalDatabase::keepStatement(JournalSql sql, JournalStatement& statement) {
  sqlite3_stmt* released = statement.release();
  MutexLock lock(mutex_);
  prepared_.emplace(sql.text(), released);
}

bool JournalDatabase::releaseReserve() {
  if (reserve_.empty()) return false;
  try {
    files_->unlink(reserve_, false);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void JournalDatabase::keepReserve() {
  if (reserve_.empty() || handle_ == nullptr) return;
  UniqueFd fd;
  try {
    fd = files_->open(reserve_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  } catch (const std::system_error&) {
    // An existing reserve stays as it is; one that cannot be made now is made at a later call.
    return;
  }
  try {
    // Blocks the disk really gives, so that removing the file gives them back.
    files_->allocate(fd.get(), 0, kReserveBytes);
  } catch (const std::system_error&) {
    releaseReserve();
  }
}

void JournalDatabase::close() {
  {
    MutexLock lock(mutex_);
    for (const auto& [text, statement] : prepared_) sqlite3_finalize(statement);
    prepared_.clear();
  }
  // What is left unsynced goes to disk before the close's checkpoint removes the log.
  if (logSync_) logSync_->stop();
  // The deferring close: the connection goes once outstanding statements are finalized.
  sqlite3_close_v2(handle_);
  handle_ = nullptr;
  lock_.reset();
}

void JournalDatabase::requireSetting(JournalSql sql, const char* column, const Value& expected) {
  const std::vector<Row> rows = query(sql);
  if (rows.empty()) throw KessaFailure(KessaFailure::kInternal, kNotDurable);
  const auto found = rows.front().find(column);
  if (found == rows.front().end() || found->second != expected) {
    throw KessaFailure(KessaFailure::kInternal, kNotDurable);
  }
}

}  // namespace kessa
