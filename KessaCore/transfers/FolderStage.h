// The hidden temporary folder of one folder export, beside its destination, and the folders made
// in it. publish() moves it onto the destination by one rename that never replaces anything. A
// stage released unpublished makes its folders writable again (saved permissions may have made
// them read-only) and removes the whole temporary tree, so a failed or cancelled export leaves
// nothing behind. Every file call goes through the FileSystem it is given. One operation at a
// time: only the exporting thread uses a stage.
#pragma once

#include <filesystem>
#include <stop_token>
#include <vector>

#include "platform/FileSystem.h"

namespace kessa {

class FolderStage {
 public:
  // Creates the temporary folder (mode 0700) beside `destination` through `files`, which must
  // outlive the stage. Throws KessaFailure 409 "A file or folder with this name already exists.
  // Choose another destination." when something is at the destination (a symbolic link
  // counts), and std::system_error of the lookup or of the creation.
  explicit FolderStage(const std::filesystem::path& destination,
                       FileSystem& files = FileSystem::real());
  // Removes the temporary tree unless published; failures are ignored.
  ~FolderStage();
  FolderStage(const FolderStage&) = delete;
  FolderStage& operator=(const FolderStage&) = delete;

  const std::filesystem::path& temporary() const { return temporary_; }

  // Creates `folder` (mode 0700) and remembers it. Throws std::system_error.
  void makeDirectory(const std::filesystem::path& folder);

  // Renames the temporary folder onto the destination, failing with std::system_error EEXIST
  // when anything is there by then (nothing is replaced), then syncs the destination's folder.
  // Throws Cancelled first when `stop` asks to stop, and std::system_error of the rename or the
  // sync (after a sync failure the folder is published).
  void publish(std::stop_token stop);

  // Returns when nothing is at `path`; throws the 409 above when something is, and
  // std::system_error of a lookup that fails otherwise.
  static void requireAbsent(const std::filesystem::path& path,
                            FileSystem& files = FileSystem::real());

 private:
  FileSystem& files_;
  const std::filesystem::path destination_;
  const std::filesystem::path temporary_;
  std::vector<std::filesystem::path> directories_;  // in order of creation, temporary_ first
  bool published_ = false;
};

}  // namespace kessa
