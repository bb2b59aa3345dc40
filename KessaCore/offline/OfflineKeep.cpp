/*
 * Checks a plan, stores its files in a staging folder and publishes them as one revision, with the
 * pointer file written last so that a revision is complete before anything names it. The two
 * locked sections of keep() are tied together by "request.json": the first writes its revision
 * there, and the second goes on only if it still finds that name. unchanged() compares a plan with
 * the current record instead and downloads nothing. Both sort files with inPathOrder(), so the
 * order in which a caller lists them does not matter.
 */
#include "KessaCore/offline/OfflineKeep.h"

#include <fcntl.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "KessaCore/caches/CacheDirectory.h"
#include "KessaCore/offline/CanonicalEntry.h"
#include "KessaCore/offline/OfflineFileDownload.h"
#include "KessaCore/offline/OfflineRecordReader.h"
#include "KessaCore/offline/OfflineRetention.h"
#include "KessaCore/offline/OfflineTrash.h"
#include "KessaCore/offline/UnverifiableCopy.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/Cancelled.h"
#include "platform/PrivateFiles.h"
#include "platform/RemoveFolder.h"
#include "platform/Sha256.h"
#include "platform/UnicodeText.h"
#include "platform/Uuid.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStagingPrefix = "download-";
constexpr std::string_view kRevisionPrefix = "copy-";

// The plan's rules; returns the sum of the file sizes.
std::int64_t checkedTotal(const FileEntry& root, const std::vector<FileEntry>& files,
                          const std::vector<OfflineDirectory>& directories) {
  if (static_cast<std::int64_t>(files.size()) > OfflineKeep::kMaximumFiles) {
    throw unverifiableCopy();
  }
  // The closing slash keeps siblings out: for root "/a" the prefix is "/a/", which "/a/x" matches
  // and "/ab/x" does not. The root "/" already ends in one.
  const std::string prefix = root.path == "/" ? "/" : root.path + "/";
  std::set<std::string> inodes;
  std::int64_t total = 0;
  for (const FileEntry& file : files) {
    // The bound on each size is tested here, before the size is added, because the sum below
    // relies on it to stay in range.
    const bool valid =
        !file.isDirectory() && UnicodeText::canonicallyEqual(file.drive, root.drive) && file.head &&
        !file.head->starts_with("local:") && file.size >= 0 &&
        file.size <= OfflineKeep::kMaximumBytes &&
        (root.isDirectory() ? !UnicodeText::canonicallyEqual(file.path, root.path) &&
                                  UnicodeText::canonicallyStartsWith(file.path, prefix)
                            : files.size() == 1 && CanonicalEntry::equal(file, root));
    // Inodes are compared in NFC, so two spellings of the same text count as a repeat.
    if (!valid || !inodes.insert(UnicodeText::nfc(file.inode)).second) throw unverifiableCopy();
    total += file.size;  // at most 10,000 files of 16 TiB: far inside the 64-bit range
  }
  // The loop does not run for an empty plan, so a file copy without its file is caught here. A
  // folder copy may have no files; its total is then 0.
  if (!root.isDirectory() && files.size() != 1) throw unverifiableCopy();
  // The test for an empty list comes first because front() requires an element.
  if (directories.empty() ||
      static_cast<std::int64_t>(directories.size()) > OfflineKeep::kMaximumDirectories ||
      directories.front().entry.path != "/") {
    throw unverifiableCopy();
  }
  if (total > OfflineKeep::kMaximumBytes) {
    throw KessaFailure(KessaFailure::kNoSpace,
                       "This offline selection is too large for this device.");
  }
  return total;
}

// Opens `file` read-only, flushes it and closes it.
void syncFile(const fs::path& file, FileSystem& files) {
  const UniqueFd fd = PrivateFiles(files).open(file, O_RDONLY, PrivateFiles::Check::owned);
  files.sync(fd.get());
}

// The revision "request.json" names; none when it cannot be read or decoded.
std::optional<std::string> requestedRevision(const fs::path& copyFolder, FileSystem& files) {
  try {
    return json::decode<std::string>(json::parse(PrivateFiles(files).read(
        copyFolder / "request.json", OfflineRecordReader::kMaximumPointerBytes)));
  } catch (const std::exception&) {
    // An empty optional compares unequal to every revision, so callers treat an unreadable request
    // as one that has been superseded.
    return std::nullopt;
  }
}

// The staging folder of a download in `copyFolder`, and its removal on every way out. The
// removal runs after the store lock was given back.
class Staging {
 public:
  Staging(fs::path folder, FileSystem& files) : folder_(std::move(folder)), files_(files) {}
  // After a commit the folder has been renamed, so this path no longer names the revision and the
  // removal cannot reach it.
  ~Staging() { removeFolderQuietly(folder_, files_); }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  const fs::path& folder() const { return folder_; }

 private:
  fs::path folder_;
  FileSystem& files_;
};

}  // namespace

std::vector<FileEntry> OfflineKeep::inPathOrder(std::vector<FileEntry> files) {
  std::stable_sort(files.begin(), files.end(), [](const FileEntry& first, const FileEntry& second) {
    return UnicodeText::canonicalOrder(first.path, second.path) == std::strong_ordering::less;
  });
  return files;
}

OfflineCopy OfflineKeep::keep(const FileEntry& root, const std::vector<FileEntry>& files,
                              const std::string& identity,
                              const std::vector<OfflineDirectory>& directories, const Read& read,
                              const Validate& validate, const FileExportObserver& progress,
                              std::stop_token stop) const {
  const std::int64_t total = checkedTotal(root, files, directories);
  FileSystem& fileSystem = store_.fileSystem();
  const PrivateFiles privateFiles(fileSystem);
  const std::string revision = environment_.newRevision();
  const fs::path copyFolder = store_.folder(identity, root.inode);

  // Declared before the lock sections: what they set aside is deleted after the lock is gone.
  OfflineTrash trash(store_.identityFolder(identity), fileSystem);
  // Filled inside the lock section but owned out here, so the folder outlives the section and is
  // removed only when keep() ends. It is declared after the trash and therefore destroyed before
  // it.
  std::optional<Staging> staging;
  store_.locked(identity, [&] {
    CacheDirectory::privateFolder(copyFolder, privateFiles);
    // A volume that does not report its free space counts as full.
    const std::int64_t free = environment_.volumes->capacity(copyFolder).free.value_or(0);
    // For a total of 1 GiB the bound is 1024 + 1 + 256 = 1281 MiB, and exactly that much free is
    // still refused. An empty selection needs more than 256 MiB.
    if (free <= total + total / 1024 + kSpareBytes) {
      throw KessaFailure(KessaFailure::kNoSpace,
                         "There is not enough space on this device for this offline selection. "
                         "Free some disk space and try again.");
    }
    // Written after the space check, so a request refused for lack of space does not supersede a
    // download already running. From here on an older keep of this copy fails its comparison at
    // the commit.
    privateFiles.writeJson(Json(revision), copyFolder / "request.json",
                           PrivateFiles::Durability::atomic);
    for (const fs::path& item : fileSystem.list(copyFolder)) {
      const std::string name = item.filename().string();
      // Both the prefix and a valid UUID are required, so an item with another kind of name in the
      // copy folder is left alone.
      if (name.starts_with(kStagingPrefix) &&
          Uuid::parse(std::string_view(name).substr(kStagingPrefix.size()))) {
        try {
          trash.discard(item);
        } catch (const std::system_error&) {
          // A leftover that cannot be moved stays until a later download moves it.
        }
      }
    }
    trash.gatherLeftovers();
    // Comes after the sweep above, which would otherwise match this folder's name too. The guard
    // is set before the folder is made, so a failure while making it is cleaned up as well.
    staging.emplace(copyFolder / (std::string(kStagingPrefix) + revision), fileSystem);
    CacheDirectory::privateFolder(staging->folder(), privateFiles);
  });
  trash.empty();

  // A download whose staging folder a newer request took away fails on the file system; it was
  // superseded, which is a cancellation.
  const auto superseded = [&] {
    // Takes the store lock itself. The commit already holds that lock and makes the same
    // comparison directly.
    return store_.locked(identity,
                         [&] { return requestedRevision(copyFolder, fileSystem) != revision; });
  };

  const auto report = [&](std::int64_t completed) {
    if (progress) progress(FileExportProgress{.completed = completed, .total = total});
  };
  report(0);
  const bool folderCopy = root.isDirectory();
  Sha256 copyChecksum;
  std::string fileChecksum;
  std::map<std::string, FileEntry> members;
  std::int64_t stored = 0;
  try {
    // Path order makes the checksum of a folder copy independent of the order of the caller's
    // list.
    for (const FileEntry& file : inPathOrder(files)) {
      Cancelled::check(stop);
      // Names the file's folder and is also its key in the record, where OfflineRecord::verify
      // compares it with the hash of the inode.
      const std::string key = OfflineFiles::digest(file.inode);
      fs::path target = staging->folder();
      if (folderCopy) {
        target /= key;
        // Made alone, never with its parents: a staging folder taken away stays away.
        fileSystem.mkdir(target, 0700);
      }
      const std::string digest = OfflineFileDownload::download(
          file, target,
          [&](std::int64_t offset, std::int64_t length, std::stop_token token) {
            return read(file, offset, length, token);
          },
          [&](std::int64_t completed) { report(stored + completed); }, stop, fileSystem);
      stored += file.size;
      copyChecksum.update(file.path);
      // The explicit length is needed, since a view made from the bare literal would end at the
      // NUL and be empty. Each file adds its path, NUL, its digest and a line feed, so the path
      // and the digest cannot run together.
      copyChecksum.update(std::string_view("\0", 1));
      copyChecksum.update(digest);
      copyChecksum.update(std::string_view("\n"));
      // Read only for a file copy, whose plan holds exactly one file, so the last digest is the
      // only one.
      fileChecksum = digest;
      members.emplace(key, file);
    }
  } catch (const std::system_error&) {
    if (superseded()) throw Cancelled();
    throw;
  }
  // Runs before the record exists, so a failure here leaves a staging folder without a record,
  // which the guard removes.
  validate(stop);

  OfflineRecord record{
      .copy = {.entry = root,
               .savedAt = Date::fromUnixSeconds(environment_.clock->wallSeconds()),
               .checksum = folderCopy ? copyChecksum.finishHex() : fileChecksum},
      .directories = directories,
  };
  // A file copy leaves the members unset, and unchanged() then takes the root entry itself as the
  // one stored file.
  if (folderCopy) {
    record.copy.fileCount = static_cast<std::int64_t>(files.size());
    record.copy.totalBytes = total;
    record.members = std::move(members);
  }
  // Encoded once: the same bytes are measured, written and hashed for the pointer, so the checksum
  // matches the file exactly.
  const std::string encoded = json::write(record.toJson());
  if (static_cast<std::int64_t>(encoded.size()) > OfflineRecordReader::kMaximumRecordBytes) {
    throw KessaFailure(KessaFailure::kNoSpace, "This directory is too large to keep offline.");
  }

  store_.locked(identity, [&] {
    Cancelled::check(stop);
    // Decisive because it runs under the lock that every keep holds while writing "request.json":
    // no other keep can take over between this test and the end of the commit.
    if (requestedRevision(copyFolder, fileSystem) != revision) throw Cancelled();
    {
      // The inner scope closes the record file before its folder is renamed.
      const UniqueFd file =
          OfflineBlockFile::open(staging->folder() / "record.json", true, fileSystem);
      fileSystem.write(file.get(), bytesOf(encoded), 0);
      fileSystem.sync(file.get());
    }
    // The record and its directory entry are flushed before the pointer is written, so that a
    // crash does not leave a pointer to a record that never reached the disk.
    OfflineFiles::syncDirectory(staging->folder(), fileSystem);

    std::optional<OfflineRevision> previous;
    try {
      previous = store_.record(copyFolder);
    } catch (const std::exception&) {
      // An unreadable current revision is neither marked nor pruned; no pointer names it after.
    }
    if (previous) {
      std::optional<OfflinePointer> pointer;
      try {
        pointer = json::decode<OfflinePointer>(json::parse(privateFiles.read(
            copyFolder / "ready.json", OfflineRecordReader::kMaximumPointerBytes)));
      } catch (const std::exception&) {
      }
      // Replacing "ready.json" drops the previous record's checksum from it, so the checksum is
      // first copied into that revision's own folder and flushed there.
      if (pointer) {
        const fs::path marker = previous->folder / "retained.json";
        privateFiles.writeJson(Json(pointer->checksum), marker, PrivateFiles::Durability::atomic);
        syncFile(marker, fileSystem);
        OfflineFiles::syncDirectory(previous->folder, fileSystem);
      }
    }

    const fs::path revisionFolder = copyFolder / (std::string(kRevisionPrefix) + revision);
    // Source and target share a parent folder, so this is a rename within one directory and copies
    // no file data. The revision becomes current only when the pointer below names it.
    fileSystem.rename(staging->folder(), revisionFolder);
    const OfflinePointer pointer{.revision = revision, .checksum = OfflineFiles::digest(encoded)};
    try {
      privateFiles.writeJson(pointer, copyFolder / "ready.json", PrivateFiles::Durability::atomic);
    } catch (...) {
      // The staging guard still holds the old path and no longer covers the renamed folder, so it
      // is set aside by hand. The old pointer stays in force.
      try {
        trash.discard(revisionFolder);
      } catch (const std::system_error&) {
        // No pointer names it: it is neither read nor pruned, and goes with the copy.
      }
      throw;
    }
    syncFile(copyFolder / "ready.json", fileSystem);
    // Covers both changes to the copy folder's entries: the renamed revision folder and the
    // replaced pointer.
    OfflineFiles::syncDirectory(copyFolder, fileSystem);
    try {
      OfflineRetention(store_).prune(copyFolder, revisionFolder, identity, root.drive, trash);
    } catch (const std::exception&) {
      // The new revision is current; what pruning could not do waits for the next keep.
    }
  });
  return record.copy;
}

std::optional<OfflineCopy> OfflineKeep::unchanged(const FileEntry& root,
                                                  const std::vector<FileEntry>& files,
                                                  const std::vector<OfflineDirectory>& directories,
                                                  const std::string& identity,
                                                  OfflineTrash& trash) const {
  const fs::path copyFolder = store_.folder(identity, root.inode);
  // A failure to read the record reaches the caller here, unlike in keep(), which goes on without
  // a previous revision.
  const std::optional<OfflineRevision> current = store_.record(copyFolder);
  if (!current) return std::nullopt;
  const OfflineRecord& record = *current->record;
  if (!CanonicalEntry::equal(record.copy.entry, root) || record.directories != directories) {
    return std::nullopt;
  }
  std::vector<FileEntry> stored;
  if (record.members) {
    // The map is ordered by inode hash, not by path, hence the sort below before comparing.
    for (const auto& [key, member] : *record.members) stored.push_back(member);
  } else {
    stored.push_back(record.copy.entry);
  }
  stored = inPathOrder(std::move(stored));
  const std::vector<FileEntry> given = inPathOrder(files);
  // The form with both end iterators also returns false for lists of different lengths, so an
  // added or removed file is noticed.
  if (!std::equal(stored.begin(), stored.end(), given.begin(), given.end(),
                  CanonicalEntry::equal)) {
    return std::nullopt;
  }
  OfflineRetention(store_).prune(copyFolder, current->folder, identity, root.drive, trash);
  return record.copy;
}

}  // namespace kessa
