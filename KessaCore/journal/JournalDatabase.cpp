#include "KessaCore/journal/JournalDatabase.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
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

[[noreturn]] void throwErrno(const std::filesystem::path& path) {
  throw std::system_error(errno, std::generic_category(), path.string());
}

// The folder with its parents, 0700 for those made, and the folder itself narrowed to 0700.
void prepareFolder(const std::filesystem::path& directory) {
  createFolders(directory, 0700);
  if (::chmod(directory.c_str(), 0700) != 0) throwErrno(directory);
}

FileLock takeWriterLock(const std::filesystem::path& file) {
  try {
    if (auto lock = PrivateFiles().lock(file, PrivateFiles::Check::owned, false)) {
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
void prepareJournalFile(const std::filesystem::path& file) {
  UniqueFd fd;
  try {
    fd = PrivateFiles().open(file, O_RDWR | O_CREAT | O_NONBLOCK, PrivateFiles::Check::owned);
  } catch (const std::system_error&) {
    throw KessaFailure(KessaFailure::kNoSpace, kCannotOpen);
  }
  if (::fchmod(fd.get(), 0600) != 0) throwErrno(file);
}

// SQLite never creates the file here (it exists) nor follows a link to it; a file swapped in
// between is caught by the check that follows the open.
sqlite3* openJournalFile(const std::filesystem::path& file) {
  sqlite3* handle = nullptr;
  const int code = sqlite3_open_v2(
      file.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
      nullptr);
  struct stat status {};
  if (code != SQLITE_OK || ::lstat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
      (status.st_mode & 07777) != 0600) {
    sqlite3_close_v2(handle);
    throw KessaFailure(KessaFailure::kNoSpace, kCannotOpen);
  }
  return handle;
}

void syncFolder(const std::filesystem::path& directory) {
  try {
    PrivateFiles().syncFolder(directory);
  } catch (const std::system_error&) {
    throw KessaFailure(KessaFailure::kNoSpace, kCannotSyncFolder);
  }
}

}  // namespace

std::unique_ptr<JournalDatabase> JournalDatabase::openWriter(
    const std::filesystem::path& directory) {
  prepareFolder(directory);
  // From here on the object's release undoes whatever a failure leaves behind.
  std::unique_ptr<JournalDatabase> database(new JournalDatabase());
  database->directory_ = directory;
  database->lock_ = takeWriterLock(directory / kLockName);
  prepareJournalFile(directory / kFileName);
  database->handle_ = openJournalFile(directory / kFileName);
  sqlite3_busy_timeout(database->handle_, kWriterBusyMilliseconds);
  for (JournalSql setting : kWriterSettings) database->query(setting);
  database->requireSetting("PRAGMA journal_mode", "journal_mode", Value::text("wal"));
  database->requireSetting("PRAGMA synchronous", "synchronous", Value::integer(2));
  database->requireSetting("PRAGMA fullfsync", "fullfsync", Value::integer(1));
  database->query(kCreateIdentity);
  database->query(kCreateMutations);
  syncFolder(directory);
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
    // Counted before it runs: a write that fails part-way may still have changed pages.
    writes_.fetch_add(1);
  }
  if (beforeSync_ && synced_ &&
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
  return !reserve_.empty() && ::unlink(reserve_.c_str()) == 0;
}

void JournalDatabase::keepReserve() {
  if (reserve_.empty() || handle_ == nullptr) return;
  const UniqueFd fd(
      ::open(reserve_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  // An existing reserve stays as it is; one that cannot be made now is made at a later call.
  if (!fd.valid()) return;
  // Blocks the disk really gives, so that removing the file gives them back.
  if (::posix_fallocate(fd.get(), 0, kReserveBytes) != 0) ::unlink(reserve_.c_str());
}

void JournalDatabase::close() {
  {
    MutexLock lock(mutex_);
    for (const auto& [text, statement] : prepared_) sqlite3_finalize(statement);
    prepared_.clear();
  }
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
