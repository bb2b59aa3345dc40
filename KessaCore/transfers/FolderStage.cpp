/*
 * Builds a tree under a random hidden name in the destination's own parent folder, then shows it
 * with a single rename. The constructor makes the root, makeDirectory() records each further
 * folder, and publish() comes last. Until published_ is set, the destructor treats the tree as
 * abandoned and uses the recorded folders to clear it.
 */
#include "KessaCore/transfers/FolderStage.h"

#include <fcntl.h>

#include <optional>
#include <string>
#include <system_error>

#include "KessaCore/records/KessaFailure.h"
#include "KessaCore/transfers/FileExportStage.h"
#include "platform/Cancelled.h"
#include "platform/RemoveFolder.h"
#include "platform/UniqueFd.h"
#include "platform/Uuid.h"

namespace kessa {

FolderStage::FolderStage(const std::filesystem::path& destination, FileSystem& files)
    : files_(files),
      destination_(destination),
      temporary_(destination.parent_path() /
                 (std::string(FileExportStage::kTemporaryPrefix) + Uuid::random().text())) {
  // Checked before anything is created, so a conflict leaves no temporary folder; the rename in
  // publish() settles a later arrival.
  requireAbsent(destination_, files_);
  makeDirectory(temporary_);
}

FolderStage::~FolderStage() {
  if (published_) return;
  // Creation order puts parents before children, so a locked parent is opened before the folders
  // inside it are looked up.
  for (const std::filesystem::path& folder : directories_) {
    try {
      // The folder itself, never what a link there would name.
      const std::optional<FileFacts> facts = files_.stat(folder, false);
      if (facts && facts->kind == FileKind::directory) files_.chmod(-1, folder, 0700);
    } catch (const std::system_error&) {
    }
  }
  removeFolderQuietly(temporary_, files_);
}

void FolderStage::makeDirectory(const std::filesystem::path& folder) {
  files_.mkdir(folder, 0700);
  directories_.push_back(folder);
}

void FolderStage::publish(std::stop_token stop) {
  Cancelled::check(stop);
  // The temporary folder lies beside the destination: one folder holds both names.
  const std::filesystem::path folder =
      destination_.parent_path().empty() ? "." : destination_.parent_path();
  const UniqueFd parent = files_.open(folder, O_RDONLY | O_DIRECTORY, 0);
  files_.renameNoReplace(parent.get(), temporary_.filename().string(), parent.get(),
                         destination_.filename().string());
  // Set before the sync: if that throws, the destructor must not treat the published tree as
  // abandoned.
  published_ = true;
  // Without syncing the folder that holds it, a crash could still lose the rename.
  files_.sync(parent.get());
}

void FolderStage::requireAbsent(const std::filesystem::path& path, FileSystem& files) {
  if (files.stat(path, false)) {
    throw KessaFailure(KessaFailure::kConflict,
                       "A file or folder with this name already exists. Choose another "
                       "destination.");
  }
}

}  // namespace kessa
