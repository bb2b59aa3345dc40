// One keep-both recovery folder, "<recoveryRoot>/<UUID>": "Journal/" (a recovery copy of the
// drive's journal as it was before the recovery), "Files/" with the copies of the items that are
// not deleted, "Removed/<n>/<name>" with the copies of deleted ones, and the manifest
// "recovery.json". Folders are made 0700 and the manifest 0600. The folder is never cleaned up:
// nothing already written is removed on a failure, so the local versions survive whatever
// happens after they are copied.
//
// The manifest is replaced atomically and durably, so a reader finds no manifest, the archived
// one or the final one, never a part. One operation at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Uuid.h"

namespace kessa {

class KeepBothRecoveryFolder {
 public:
  static constexpr const char* kIrregularRoot = "Choose a regular recovery folder.";
  static constexpr const char* kFolderNotCreated = "Could not create the recovery folder.";
  static constexpr const char* kFilesNotCreated = "Could not create the recovery file folder.";
  static constexpr const char* kCopyNotSaved = "Could not save the recovery folder.";
  static constexpr const char* kNotDurable = "Could not save the recovery folder durably.";

  // Creates `recoveryRoot` with its missing parents (0700), requires it to be a real folder,
  // and makes "<recoveryRoot>/<uuid()>" with one directory creation. Throws KessaFailure 403
  // kIrregularRoot when the root is not a folder or is a symbolic link, 507 kFolderNotCreated
  // when the UUID folder cannot be made, and std::system_error when a parent cannot be made.
  // `files` must outlive the value.
  static KeepBothRecoveryFolder create(const std::filesystem::path& recoveryRoot,
                                       const std::function<Uuid()>& uuid,
                                       FileSystem& files = FileSystem::real());

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path journalFolder() const { return folder_ / "Journal"; }
  std::filesystem::path filesFolder() const { return folder_ / "Files"; }
  std::filesystem::path manifest() const;

  // Saves a recovery copy of the journal folder `directory` as "Journal/", before anything else
  // is written into the folder. Throws JournalInspector::saveRecoveryCopy's failures; a failed
  // copy leaves no "Journal/".
  void saveJournal(const std::filesystem::path& directory, const std::string& identity,
                   const std::string& drive);

  // Makes "Files/". Throws KessaFailure 507 kFilesNotCreated.
  void createFilesFolder();

  // The absolute location of the copy named `place` ("Files/..." or "Removed/<n>/<name>"),
  // after making the folders above it (0700). Throws std::system_error.
  std::filesystem::path prepare(const std::string& place);

  // Makes the copy of a folder at `copy` with one directory creation (0700). Throws KessaFailure
  // 507 kCopyNotSaved, also when something is already there.
  void createFolderCopy(const std::filesystem::path& copy);

  // Replaces the manifest with `text` durably, mode 0600. Throws std::system_error.
  void writeManifest(const std::string& text);

  // Flushes every folder that holds or is one of `copies` (`folders` says which of them are
  // folders), deepest first, then "Files/", the recovery folder and the root. Throws
  // KessaFailure 507 kNotDurable.
  void makeDurable(const std::vector<std::filesystem::path>& copies,
                   const std::vector<bool>& folders);

  // Opens `location` read-only, never through a final symbolic link (as a folder only when
  // `directory`), flushes it and closes it. Throws KessaFailure 507 kNotDurable when the open or
  // the flush fails; nothing is retried.
  static void synchronize(const std::filesystem::path& location, bool directory,
                          FileSystem& files = FileSystem::real());

 private:
  KeepBothRecoveryFolder(std::filesystem::path root, std::filesystem::path folder,
                         FileSystem& files)
      : files_(&files), root_(std::move(root)), folder_(std::move(folder)) {}

  FileSystem* files_;
  std::filesystem::path root_;
  std::filesystem::path folder_;
};

}  // namespace kessa
