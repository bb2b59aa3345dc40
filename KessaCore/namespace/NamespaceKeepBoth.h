// The journal's side of keep-both recovery: a change blocked by a conflict, with its whole
// conflict group, leaves the queue, the cloud versions come back at their names, and each local
// version is queued again as a new file or folder at a new path, read back from the recovery
// file the app prepared and checked against its checksum. Also merges the complete listing of a
// group folder that was never loaded, which recovery needs first. docs/journal-recovery.md
// gives the steps.
//
// Statements run inside the caller's write transaction ("BEGIN IMMEDIATE"), which holds the
// whole recovery, recovery file reads included; any failure leaves the caller to roll back, so
// the group stays queued. One call at a time under the journal's lock; the journal, the store
// and the clock must outlive it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "KessaCore/client/procedures/JournalDirectorySnapshot.h"
#include "KessaCore/journal/HeldJournal.h"
#include "KessaCore/namespace/NamespaceStore.h"
#include "KessaCore/recovery/JournalConflictPlan.h"
#include "KessaCore/recovery/JournalRecoveryFile.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Uuid.h"

namespace kessa {

class NamespaceKeepBoth {
 public:
  static constexpr const char* kPlanChanged = "The local files changed. Recover them again.";
  static constexpr const char* kLoadFolderFirst = "Load the complete folder before recovering it.";
  static constexpr const char* kNameTaken = "The recovered filename already exists. Try again.";
  static constexpr const char* kCannotOpen =
      "The recovery file could not be opened. Your original changes are preserved.";
  static constexpr const char* kFileChanged =
      "The recovery file changed. Your original upload queue is preserved.";

  // Reads the recovery files through `files`.
  NamespaceKeepBoth(HeldJournal& journal, NamespaceStore& store, const Clock& clock,
                    FileSystem& files)
      : journal_(journal), store_(store), clock_(clock), files_(files) {}

  // Opens the journal copy in the folder `folder` read-only and checks, in one read transaction
  // of the copy, that it carries this journal's identity and drive. Throws 422
  // NamespaceStore::kIntegrity when this journal has no identity row, and the failures of
  // JournalDatabase::openReader and JournalInspector::validateIdentity; nothing stays open then.
  static std::unique_ptr<JournalDatabase> openOriginal(HeldJournal& journal,
                                                       const std::filesystem::path& folder);

  // Recovers the blocked change `id` as `plan` describes it and returns the entries of the new
  // copies, in the order they were queued (shorter destinations first, so a folder comes before
  // what it holds). `files` answer the plan's files() in order; `cloudEntries` are the service's
  // current entries of the group's paths; `original`, when given, is the open copy of this
  // journal taken before recovery, from which each copy's own edits are replayed onto a clone
  // of its cloud version (without it each recovery file is queued whole). Throws 412
  // kPlanChanged when the plan computed again differs; the plan's own refusals
  // (NamespaceConflictPlan); 422 NamespaceStore::kIntegrity when the files do not answer the
  // plan (entries, order, destinations), a source has the wrong type or size, or an edit row of
  // the copy is missing or differs; 409 kLoadFolderFirst while the plan names unloaded folders;
  // 409 kNameTaken when a live node holds a destination; 422 kCannotOpen, 422 kFileChanged for a
  // recovery file's bytes or checksum; Cancelled when `stop` asks between chunks; and the
  // failures of the parent check, command validation, the queue insert, the store and the merge.
  std::vector<FileEntry> keepBoth(const Uuid& id, const JournalConflictPlan& plan,
                                  const std::vector<JournalRecoveryFile>& files,
                                  const std::vector<FileEntry>& cloudEntries,
                                  JournalDatabase* original, std::stop_token stop);

  // Merges the service's complete listing of `directory`, a live folder of the tree that was
  // never listed, and marks it listed; a listed folder changes nothing. Children keep every
  // pending change: a protected node, and a path a live node holds, are left alone. Throws 422
  // NamespaceStore::kIntegrity when the listing does not fit the folder (another folder, drive
  // or parent, a repeated path or inode, an invalid child); 404 for no live node; the failures
  // of path validation, the store and the merge.
  void completeDirectory(const FileEntry& directory, const JournalDirectorySnapshot& snapshot);

 private:
  // Queues the copy of one recovery file at its destination (none: only checks the file) and
  // returns its entry. `source` is the member's cloud version, `edits` its queued writes and
  // truncates.
  std::optional<FileEntry> enqueueCopy(const JournalRecoveryFile& file,
                                       const std::optional<FileEntry>& source,
                                       const std::vector<NamespaceLink>& edits,
                                       JournalDatabase* original, std::stop_token stop);

  HeldJournal& journal_;
  NamespaceStore& store_;
  const Clock& clock_;
  FileSystem& files_;
};

}  // namespace kessa
