// One size-bounded set of cache files below a root folder, with its account "usage.json" that
// keeps the pool's size known without a walk at every change (docs/managed-cache-folder.md).
// The range pool's root is the managed cache folder, the preview pool's its "Previews" folder;
// the files are the range files of the drive folders in root/"Ranges". A pool is short-lived:
// opened inside one ManagedCacheStore::locked() body, used by it and dropped at its end; the
// store's lock is all the exclusion it has. The account is marked dirty on disk before a change
// and clean after it, so numbers left wrong by a crash are rebuilt before anybody trusts them.
// One operation at a time; movable, not copyable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "KessaCore/caches/ContentCacheUsage.h"
#include "platform/FileSystem.h"
#include "platform/Json.h"

namespace kessa {

class ManagedCachePool {
 public:
  // Names inside a pool root: never change.
  static constexpr std::string_view kAccountFileName = "usage.json";
  static constexpr std::string_view kDrivesFolderName = "Ranges";
  // Free bytes every pool leaves on its volume.
  static constexpr std::int64_t kReserve = 10'737'418'240;
  // Files one pool holds at the most.
  static constexpr std::int64_t kFileLimit = 131'072;
  // A pool over its limit is cut to 5 % below it, by this much at the most.
  static constexpr std::int64_t kMaximumSlack = 67'108'864;
  // Longest account file that is read at all.
  static constexpr std::int64_t kAccountBound = 4096;
  // The largest number an account is trusted with: 2^53, beyond any volume's bytes and the last
  // integer every JSON reader keeps exactly.
  static constexpr std::int64_t kAccountMaximum = std::int64_t{1} << 53;

  // The pool's numbers; "usage.json" holds them as {"bytes", "ranges", "dirty"}, all required.
  struct Accounting {
    std::int64_t bytes = 0;   // allocated blocks × 512 of the files, each inode once
    std::int64_t ranges = 0;  // files, each name once
    bool dirty = false;       // the numbers may not match the folder

    static Accounting fromJson(const Json& object);  // throws DecodingError
    Json toJson() const;
    friend bool operator==(const Accounting&, const Accounting&) = default;
  };

  // Opens the pool at `root` with `limit` bytes and `free` bytes measured on its volume now
  // (never measured again). The account is read at its first use (a body that only reads files
  // never reads it); a missing, oversized, foreign or undecodable one, or one with a negative
  // number or one above kAccountMaximum, opens as dirty (zeros when unreadable), so it is
  // recounted before use. Never fails. Every file is reached through `files`, which must
  // outlive the pool.
  ManagedCachePool(std::filesystem::path root, std::int64_t limit, std::int64_t free,
                   FileSystem& files = FileSystem::real());
  ManagedCachePool(ManagedCachePool&&) = default;
  ManagedCachePool& operator=(ManagedCachePool&&) = default;
  ManagedCachePool(const ManagedCachePool&) = delete;
  ManagedCachePool& operator=(const ManagedCachePool&) = delete;

  const std::filesystem::path& root() const { return root_; }
  FileSystem& fileSystem() const { return *files_; }
  std::int64_t limit() const { return limit_; }
  std::int64_t free() const { return free_; }
  std::int64_t reserve() const { return kReserve; }
  Accounting& accounting() { return account(); }
  const Accounting& accounting() const { return account(); }

  // Before the first change of a body (later calls do nothing): recounts a dirty account, then
  // writes it marked dirty. Throws what the recount or the write throws.
  void begin();
  // Counts `file`, just put in place: one more name, and its bytes unless it has other names;
  // the sums saturate at the int64 maximum. Throws std::system_error EIO, counting nothing, when it
  // is missing or not a regular file.
  void added(const std::filesystem::path& file);
  // After the changes of a body on which begin() ran (otherwise nothing): prunes when over the
  // byte or file limit or when the volume had less than kReserve free, then writes the account
  // clean. Throws what pruning or the write throws; the account on disk then stays dirty.
  void finish();
  // Recounts bytes and files from the folder and returns them with the number of distinct drive
  // folders holding files (no previews); leaves `dirty` as it is. Throws listing errors and
  // the error of a file that cannot be examined (one gone since the listing is passed over).
  ContentCacheUsage reconcile();
  // Deletes files of oldest modification date first (equal dates in listing order) until the
  // bytes are at most pruneTarget() and the files at most kFileLimit; folders left empty below
  // root/"Ranges" go too. A clean account within those bounds is trusted and nothing is walked;
  // otherwise one walk recounts the pool and finds the dates. Writes no account. Throws the
  // first listing, date or deletion error, leaving what was deleted deleted.
  void prune();
  // Deletes every file of the pool and the folders left empty; the account is not touched.
  // Throws the first listing or deletion error.
  void removeAllFiles();
  // Marks the account clean and writes it: after a recount or a prune. Throws the write's error.
  void saveClean();

  // The bytes a prune keeps at the most: a pool over a limit of 64 MiB or more is cut to 5 %
  // (at most kMaximumSlack) below it, otherwise to the limit; and with less than kReserve free on
  // the volume it gives back the missing amount besides.
  static std::int64_t pruneTarget(std::int64_t bytes, std::int64_t limit, std::int64_t free);

 private:
  // The pool's files: the range files of each drive folder of root/"Ranges", in listing order.
  std::vector<std::filesystem::path> files() const;
  // Removes the folders that `file`'s removal left empty, up to (not including) root/"Ranges".
  void removeEmptyParents(const std::filesystem::path& file) const;
  // The account, read from its file at the first call.
  Accounting& account() const;
  // Writes the account in place, not flushed: a torn or lost one opens dirty and is recounted.
  void save() const;

  std::filesystem::path root_;
  std::int64_t limit_;
  std::int64_t free_;
  FileSystem* files_;
  bool mutationStarted_ = false;
  // Read lazily by account(); const users read it too.
  mutable std::optional<Accounting> accounting_;
};

}  // namespace kessa
