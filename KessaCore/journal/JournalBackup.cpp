#include "KessaCore/journal/JournalBackup.h"

#include <fcntl.h>
#include <sqlite3.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "KessaCore/journal/JournalResultCode.h"
#include "KessaCore/journal/MutationJournal.h"
#include "KessaCore/journal/StagedPayloads.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/Cancelled.h"
#include "platform/UniqueFd.h"

namespace kessa {
namespace {

constexpr const char* kChooseNewLocation = "Choose a new location for the recovery copy.";
constexpr const char* kCannotStart =
    "Could not start the recovery copy. Your original changes are untouched.";
constexpr const char* kStillChanging =
    "The drive is still changing. Try saving a recovery copy again after closing open files.";
constexpr const char* kCannotSync = "Could not synchronize the recovery copy.";

// Everything a copy holds on its destination, reached through `files`. Until keep() is called
// its release finishes the backup, closes the connection, removes the file and then closes the
// descriptor, in that order.
class Destination {
 public:
  Destination(const std::filesystem::path& file, FileSystem& files)
      : file_(file), files_(files), fd_(create(file, files)) {}
  ~Destination() {
    if (backup_ != nullptr) sqlite3_backup_finish(backup_);
    sqlite3_close_v2(connection_);
    if (kept_) return;
    try {
      files_.unlink(file_, false);
    } catch (const std::system_error&) {
      // The copy's own failure is the one to report.
    }
  }
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;

  void open() {
    const int code = sqlite3_open_v2(file_.c_str(), &connection_,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    JournalResultCode::check(code);
    if (connection_ == nullptr) throw KessaFailure(KessaFailure::kNoSpace, kCannotStart);
  }
  void close() {
    const int code = sqlite3_close(connection_);
    if (code == SQLITE_OK) connection_ = nullptr;
    JournalResultCode::check(code);
  }
  void startBackup(sqlite3* source) {
    backup_ = sqlite3_backup_init(connection_, "main", source, "main");
    if (backup_ == nullptr) throw KessaFailure(KessaFailure::kNoSpace, kCannotStart);
  }
  void finishBackup() {
    const int code = sqlite3_backup_finish(backup_);
    backup_ = nullptr;
    JournalResultCode::check(code);
  }
  sqlite3* connection() const { return connection_; }
  sqlite3_backup* backup() const { return backup_; }
  int fd() const { return fd_.get(); }
  void keep() { kept_ = true; }

 private:
  // The new file, never through a link and never over anything that exists.
  static UniqueFd create(const std::filesystem::path& file, FileSystem& files) {
    try {
      return files.open(file, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    } catch (const std::system_error&) {
      throw KessaFailure(KessaFailure::kConflict, kChooseNewLocation);
    }
  }

  const std::filesystem::path file_;
  FileSystem& files_;
  UniqueFd fd_;
  sqlite3* connection_ = nullptr;
  sqlite3_backup* backup_ = nullptr;
  bool kept_ = false;
};

// One statement of the copy's own connection, finalized on every way out.
class CopyStatement {
 public:
  CopyStatement(sqlite3* connection, const char* sql) {
    JournalResultCode::check(sqlite3_prepare_v2(connection, sql, -1, &statement_, nullptr));
  }
  ~CopyStatement() { sqlite3_finalize(statement_); }
  CopyStatement(const CopyStatement&) = delete;
  CopyStatement& operator=(const CopyStatement&) = delete;
  sqlite3_stmt* get() const { return statement_; }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

ByteView column(sqlite3_stmt* statement, int index) {
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, index));
  return ByteView(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, index)));
}

// Writes into the copy's rows the staged bytes their payload cells name, read from `staged`
// (held open since before the copy began) or, for a file made since, from the journal folder,
// each row's digest made again over them. A named file that is gone (its rows uploaded since
// the copy was taken) fails the copy as a changing source does.
void inlineStaged(sqlite3* copy, const std::filesystem::path& journal,
                  const std::map<std::string, UniqueFd>& staged, FileSystem& files) {
  JournalResultCode::check(sqlite3_exec(copy, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
  {
    const CopyStatement rows(copy,
                             "SELECT id,command,payload,response FROM mutations WHERE "
                             "typeof(payload)='text'");
    const CopyStatement update(copy, "UPDATE mutations SET payload=?,digest=? WHERE id=?");
    for (;;) {
      const int code = sqlite3_step(rows.get());
      if (code == SQLITE_DONE) break;
      if (code != SQLITE_ROW) JournalResultCode::check(code);
      const ByteView text = column(rows.get(), 2);
      const std::string_view reference(reinterpret_cast<const char*>(text.data()), text.size());
      std::optional<Bytes> bytes;
      const std::optional<StagedPayloads::Reference> parsed = StagedPayloads::parse(reference);
      const auto held = parsed ? staged.find(parsed->file) : staged.end();
      if (held != staged.end()) {
        bytes = StagedPayloads::read(held->second.get(), *parsed, files);
      } else if (parsed) {
        bytes = StagedPayloads::load(journal, reference, files);
      }
      if (!bytes) throw KessaFailure(KessaFailure::kConflict, kStillChanging);
      const std::string digest =
          MutationJournal::rowDigest(column(rows.get(), 1), *bytes, column(rows.get(), 3));
      sqlite3_stmt* statement = update.get();
      sqlite3_reset(statement);
      sqlite3_bind_blob64(statement, 1, bytes->data(), bytes->size(), SQLITE_TRANSIENT);
      sqlite3_bind_text(statement, 2, digest.c_str(), static_cast<int>(digest.size()),
                        SQLITE_TRANSIENT);
      sqlite3_bind_text(statement, 3,
                        reinterpret_cast<const char*>(sqlite3_column_text(rows.get(), 0)),
                        sqlite3_column_bytes(rows.get(), 0), SQLITE_TRANSIENT);
      const int updated = sqlite3_step(statement);
      if (updated != SQLITE_DONE) JournalResultCode::check(updated);
    }
  }
  JournalResultCode::check(sqlite3_exec(copy, "COMMIT", nullptr, nullptr, nullptr));
}

}  // namespace

void JournalBackup::copy(sqlite3* source, const std::filesystem::path& journal,
                         const std::filesystem::path& destination, std::stop_token token,
                         const Clock& clock, FileSystem& files) {
  std::map<std::string, UniqueFd> staged;
  try {
    staged = StagedPayloads::openAll(journal, files);
  } catch (const std::system_error&) {
    throw KessaFailure(KessaFailure::kNoSpace, kCannotStart);
  }
  Destination target(destination, files);
  target.open();
  target.startBackup(source);

  Cancelled::check(token);
  const double deadline = clock.uptimeSeconds() + kDeadlineSeconds;
  for (;;) {
    const int code = sqlite3_backup_step(target.backup(), kPagesPerStep);
    if (code == SQLITE_DONE) break;
    if (code != SQLITE_OK && code != SQLITE_BUSY && code != SQLITE_LOCKED) {
      JournalResultCode::check(code);
    }
    // A source written through another connection restarts the copy: give up when it never
    // settles.
    if (clock.uptimeSeconds() >= deadline)
      throw KessaFailure(KessaFailure::kConflict, kStillChanging);
    clock.sleepFor(code == SQLITE_OK ? kProgressPauseSeconds : kBusyPauseSeconds, token);
    Cancelled::check(token);
  }
  target.finishBackup();
  inlineStaged(target.connection(), journal, staged, files);
  target.close();

  // The copy carries the source's write-ahead mode in its header; make it one rollback-journal
  // file that opens anywhere without companions.
  target.open();
  JournalResultCode::check(
      sqlite3_exec(target.connection(), "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr));
  target.close();
  try {
    files.unlink(destination.string() + "-shm", false);
  } catch (const std::system_error& error) {
    if (error.code().value() != ENOENT) throw;
  }
  try {
    files.sync(target.fd());
  } catch (const std::system_error&) {
    throw KessaFailure(KessaFailure::kNoSpace, kCannotSync);
  }
  target.keep();
}

}  // namespace kessa
