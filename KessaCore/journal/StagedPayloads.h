// The bytes of large writes, kept in files beside a journal's database instead of in its pages:
// each is appended once to a file of the folder "staged/" in the journal folder, and its row's
// payload cell holds a reference to them (a TEXT value, where every payload kept in the database
// is a BLOB). docs/journal-queue.md, "Staged payloads", describes the files, the reference and
// when the files are synced and removed.
//
// A writer's StagedPayloads appends and syncs; load() reads for anyone (writer, reader, recovery
// copy). Thread-safety: safe for concurrent use; the lock is never held across a sync, so
// appends go on while another thread syncs. collect() runs only where no append can name a file
// it removes: under the owning journal's lock, as every append does. The static members are safe
// for concurrent use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KessaCore/records/KessaFailure.h"
#include "platform/Bytes.h"
#include "platform/FileSystem.h"
#include "platform/Mutex.h"
#include "platform/UniqueFd.h"

namespace kessa {

class JournalDatabase;

class StagedPayloads {
 public:
  // Stored names and bounds: never change the names.
  static constexpr const char* kFolderName = "staged";
  // A payload at least this long is staged; smaller ones stay in the database's pages, where a
  // small file's one sync covers them with its row.
  static constexpr std::size_t kSmallestBytes = 128 * 1024;
  // A file takes no more appends once it holds this much; the next payload starts a new one, so
  // the bytes of uploaded changes go back to the disk file by file.
  static constexpr std::int64_t kFileBytes = std::int64_t{64} << 20;

  // Where one staged payload lies. `file` is a UUID's text naming a file of "staged/".
  struct Reference {
    std::string file;
    std::int64_t offset = 0;
    std::int64_t length = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits of the bytes
  };

  // The writer's staging of the journal folder `journal`: makes "staged/" (0700; an existing one
  // narrowed to 0700) and removes every file in it that no row of `database` names, left by a
  // crash between an append and its row's commit or by a removal cut short. Throws KessaFailure
  // 507 when the folder cannot be made or read, and the database's failures.
  StagedPayloads(const std::filesystem::path& journal, JournalDatabase& database,
                 FileSystem& files = FileSystem::real());
  StagedPayloads(const StagedPayloads&) = delete;
  StagedPayloads& operator=(const StagedPayloads&) = delete;

  // The statements that keep `staged_files(name, rows, bytes)`, the rows and bytes of the
  // database that name each staged file, beside every change of `mutations`. REQUIRES: inside
  // the writer open's transaction.
  static void keepCounts(JournalDatabase& database);
  // What the staged payloads of `database`'s rows add to the payload bytes the queue's own
  // counts hold, which count each reference's text: their lengths less their references'.
  static std::int64_t uncountedBytes(JournalDatabase& database);

  // The digest a staged `payload`'s reference holds: its SHA-256 in hex when it is long enough
  // to be staged, else empty. The one long step of a large write, so callers take it before
  // the journal's lock, on their own thread.
  static std::string digestAhead(ByteView payload);
  // Appends `payload` to the current file (a new one, 0600, when there is none or it is full)
  // and returns its reference's stored text, for a row about to be inserted; `sha256` is
  // digestAhead(payload). Nothing is synced. Throws KessaFailure 507 when the bytes cannot be
  // written (what part of them was written is given back first), and every call after a failed
  // sync throws that failure again.
  std::string stage(ByteView payload, std::string sha256);
  // The transaction the appends since the last settle() or giveBack() were made in committed:
  // their bytes stay.
  void settle();
  // That transaction was rolled back, so no row names those appends: their bytes go back to the
  // disk (each file cut back to where they began). A file that cannot be cut keeps them until it
  // goes. Never throws.
  void giveBack();
  // Syncs every file appended to since the last sync; nothing when there is none. Called before
  // any commit that makes rows durable, so a row that survives a power loss finds its bytes.
  // Throws KessaFailure 507 "The local journal could not save the written bytes." on a failed
  // sync, and refuses every later stage() and sync() with it.
  void sync();
  // Removes the files no row names any more (their count fell to 0) and forgets their counts;
  // the current file too, so the next payload starts a new one. Throws the database's failures;
  // a file that cannot be removed stays for the next open.
  void collect(JournalDatabase& database);

  // The stored text of a reference: "staged:", the file, ":", the length and ":" the offset in
  // 20 decimal digits each, ":" and the digest, so that the schema's triggers read the file and
  // the length at fixed places with SQLite's core functions alone. Stored: never change.
  static constexpr const char* kPrefix = "staged:";
  static constexpr std::size_t kFileDigits = 36;
  static constexpr std::size_t kNumberDigits = 20;
  static constexpr std::size_t kReferenceBytes = 7 + kFileDigits + 2 * kNumberDigits + 3 + 64;
  static std::string format(const Reference& reference);
  // The reference in a stored payload cell's text; none for text that is not one.
  static std::optional<Reference> parse(std::string_view text);
  // The bytes of the staged payload `text` of the journal folder `journal`, checked against the
  // reference's length and digest; none when the reference does not parse, the file is missing
  // or short, or the bytes differ (the caller's integrity failure). Never throws for those.
  static std::optional<Bytes> load(const std::filesystem::path& journal, std::string_view text,
                                   FileSystem& files = FileSystem::real());
  // The same check and read from the open staged file `fd`.
  static std::optional<Bytes> read(int fd, const Reference& reference, FileSystem& files);
  // The staged file a stored reference names, opened for a read that comes later (a file
  // removed meanwhile can still be read through it); none when the reference does not parse or
  // the file cannot be opened.
  struct Opened {
    Reference reference;
    UniqueFd fd;
  };
  static std::optional<Opened> open(const std::filesystem::path& journal, std::string_view text,
                                    FileSystem& files = FileSystem::real());
  // Every file of the journal folder `journal`'s "staged/" opened for reading, by name (none
  // when there is no such folder): held open across a copy of the database, so a file the
  // writer removes meanwhile can still be read. Throws the file system's std::system_error.
  static std::map<std::string, UniqueFd> openAll(const std::filesystem::path& journal,
                                                 FileSystem& files);

 private:
  // A staged file this object appended to. `bytes` and the counts are guarded by mutex_.
  struct File {
    std::string name;
    UniqueFd fd;
    std::int64_t bytes = 0;
    std::uint64_t appends = 0;  // appends made
    std::uint64_t synced = 0;   // appends a finished sync covers
  };

  // Truncates `file` to `size`, where an append began; a failure leaves it as it is.
  void cutBack(File& file, std::int64_t size) REQUIRES(mutex_);

  const std::filesystem::path folder_;
  FileSystem& files_;
  Mutex mutex_;
  // The file taking appends; none before the first and after it was removed.
  std::shared_ptr<File> current_ GUARDED_BY(mutex_);
  // Files with appends no finished sync covers, the current one included while it has some.
  std::vector<std::shared_ptr<File>> unsynced_ GUARDED_BY(mutex_);
  // The appends of the transaction in progress, in order, with where each began.
  std::vector<std::pair<std::shared_ptr<File>, std::int64_t>> uncommitted_ GUARDED_BY(mutex_);
  std::optional<KessaFailure> failure_ GUARDED_BY(mutex_);
};

}  // namespace kessa
