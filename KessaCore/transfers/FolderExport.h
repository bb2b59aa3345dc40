// Downloads a whole drive folder into a new local folder, all or nothing. The tree is first
// listed completely and checked (the snapshot: the chosen folder, then everything below it
// breadth first, each folder's children sorted by path), then built inside a hidden temporary
// folder beside the destination: folders made, files copied one after the other. The tree is
// listed again and must be unchanged; the saved metadata of every folder is applied from the
// deepest up (so files written into a folder never move its time); and one rename that never
// replaces anything publishes it. Whatever fails, or a cancellation, removes the temporary tree
// and leaves the destination as it was.
//
// The export knows nothing of the service: the caller lists drive folders and copies files; its
// own file calls go through the FileSystem it is given. Stateless; each call runs on the calling
// thread and calls `list` and `copy` one at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "KessaCore/records/FileEntry.h"
#include "KessaCore/transfers/FileExportProgress.h"
#include "platform/FileSystem.h"

namespace kessa {

class FolderExport {
 public:
  // Entries of one export at the most, the chosen folder included.
  static constexpr std::size_t kMaximumEntries = 100000;

  // The direct children of the drive folder at the path, with full paths, in any order.
  using List = std::function<std::vector<FileEntry>(const std::string& path, std::stop_token)>;
  // Creates the regular file at the path (absent; its folder exists) with the entry's content
  // and saved metadata, reporting that file's own completed bytes to the observer. The export
  // syncs every folder of the tree before it shows the tree, so a copy may leave the file's
  // folder to it (FileExportStage::FolderSync::byCaller).
  using Copy = std::function<void(const FileEntry& entry, const std::filesystem::path& file,
                                  const FileExportObserver& progress, std::stop_token)>;

  // Exports the folder `entry` to `destination` and returns once it is published. `progress`
  // sees 0 of the total size first, then the bytes of the files done and of the file being
  // copied (each file counted within 0 ... its size), then the total; it may be called from
  // inside `copy`. Throws KessaFailure 400 "Choose a local folder destination." for a path that
  // names no folder; 400 "Choose a folder to download." for a file, "/" or an invalid path; 412
  // "The folder changed. Refresh and choose it again." when the parent's listing lacks the
  // entry as given; 413 "Download a smaller folder; this selection exceeds 100,000 items."; 422
  // "The folder contains invalid or duplicate entries." for a child of another drive, with an
  // invalid path, outside its folder, of another kind, or whose path (byte for byte) or
  // inode was seen before; 409 "A file or folder with this name already exists.
  // Choose another destination." for an existing destination or a local name taken twice; 422
  // "The folder has an invalid size." for a negative size or a total past 64 bits; 409 "The
  // folder changed during download. No existing files were replaced; try again." when the
  // second listing differs; Cancelled when `stop` asks to stop (checked before each listing,
  // file, folder's metadata and the publish); what `list`, `copy` and the metadata throw; and
  // std::system_error of the file system (EEXIST when the destination appeared meanwhile).
  static void save(const FileEntry& entry, const std::filesystem::path& destination,
                   const List& list, const Copy& copy, const FileExportObserver& progress,
                   std::stop_token stop = {}, FileSystem& files = FileSystem::real());

 private:
  static std::vector<FileEntry> snapshot(const FileEntry& entry, const List& list,
                                         std::stop_token stop);
  // Begins with "/", holds no NUL, at most 256 names, none empty, "." or "..".
  static bool validPath(std::string_view path);
};

}  // namespace kessa
