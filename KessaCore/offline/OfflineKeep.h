// Turns a checked plan of a file or folder into a new, verified revision of its kept copy and
// switches the copy over to it (docs/offline-store.md, "Keeping a copy"). Two short sections run
// inside the identity's store lock: the reservation (space check, "request.json", stale downloads
// set aside, a fresh "download-" staging folder) and the commit (the previous revision marked
// retained, the staging folder renamed to "copy-" and the revision, "ready.json" replaced, then
// pruning). Downloading, read-back and validation run outside it. The newest request for a copy
// wins: an older one ends with Cancelled at the latest at its commit. Every way out before the
// commit leaves the current revision current and removes the staging folder; deletions run
// after the lock is released. Stateless apart from the store it borrows, which must outlive it;
// any number of keeps may run at once.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "KessaCore/offline/OfflineCopy.h"
#include "KessaCore/offline/OfflineDirectory.h"
#include "KessaCore/offline/OfflineFiles.h"
#include "KessaCore/offline/OfflineKeepEnvironment.h"
#include "KessaCore/offline/OfflineTrash.h"
#include "KessaCore/records/FileEntry.h"
#include "KessaCore/transfers/FileExportProgress.h"
#include "platform/Bytes.h"

namespace kessa {

class OfflineKeep {
 public:
  // Stored bounds: never change.
  static constexpr std::int64_t kMaximumFiles = 10'000;
  static constexpr std::int64_t kMaximumDirectories = 10'256;
  static constexpr std::int64_t kMaximumBytes = std::int64_t{1} << 44;  // 16 TiB
  static constexpr std::int64_t kSpareBytes = 256 * 1024 * 1024;

  using Read = OfflineFiles::KeepRead;
  using Validate = OfflineFiles::KeepValidate;

  OfflineKeep(const OfflineFiles& store, OfflineKeepEnvironment environment)
      : store_(store), environment_(std::move(environment)) {}

  // Keeps `root` with `files` and the saved `directories` (a plan that begins with the listing
  // of "/") under `identity`, reading through `read`, calling `validate` once every file is
  // stored, and reporting to `progress` (on the calling thread) the bytes written of the sum of
  // all sizes, first 0. Returns the new copy as recorded (without previousBytes). Throws:
  // - the unverifiable-copy KessaFailure 422 for a plan that breaks a rule (too many files or
  //   listings, a repeated inode, a folder, another drive, a missing or "local:" head, a file
  //   over 16 TiB, a file that is not the root of a file copy or not below the root of a folder
  //   copy, a first listing that is not "/"), before anything on disk is touched;
  // - KessaFailure 507 "This offline selection is too large for this device." above 16 TiB in
  //   all, likewise before the disk is touched;
  // - the store lock's failures; KessaFailure 507 "There is not enough space on this device for
  //   this offline selection. Free some disk space and try again." unless the volume has more
  //   free bytes than the sum, a thousandth of it and 256 MiB; the file system's errors of the
  //   reservation;
  // - OfflineFileDownload's failures, `validate`'s, KessaFailure 507 "This directory is too
  //   large to keep offline." for a record over 16 MiB, the commit's file-system errors;
  // - Cancelled when `stop` asks to stop, or when a newer request for the copy took over.
  OfflineCopy keep(const FileEntry& root, const std::vector<FileEntry>& files,
                   const std::string& identity, const std::vector<OfflineDirectory>& directories,
                   const Read& read, const Validate& validate, const FileExportObserver& progress,
                   std::stop_token stop) const;

  // REQUIRES: the store lock of `identity` is held.
  // The kept copy of `root` when its current revision holds exactly this plan: the same root
  // (all fields), the same listings in order (observation times aside) and the same files in
  // path order; retained revisions are then pruned, moving into `trash`. None otherwise, with
  // nothing written. Throws OfflineFiles::record's failures and OfflineRetention::prune's.
  std::optional<OfflineCopy> unchanged(const FileEntry& root, const std::vector<FileEntry>& files,
                                       const std::vector<OfflineDirectory>& directories,
                                       const std::string& identity, OfflineTrash& trash) const;

  // `files` ascending by path (canonical order), stable.
  static std::vector<FileEntry> inPathOrder(std::vector<FileEntry> files);

 private:
  const OfflineFiles& store_;
  const OfflineKeepEnvironment environment_;
};

}  // namespace kessa
