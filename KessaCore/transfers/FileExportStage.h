// One hidden temporary file beside a local destination, filled with a drive file's bytes and
// then published onto the destination with the file's saved metadata by one rename. A stage
// released without a successful publish closes and removes its temporary file, so an export
// that fails or is cancelled leaves neither a partial destination nor a stray file.
//
// One operation at a time: a stage has no lock, and all its calls come from one thread in the
// order create, resize (optional), any writes, checksum (optional), publish once, release.
// The temporary file and the metadata applied are described in docs/file-export.md.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "KessaCore/records/FileEntry.h"
#include "platform/Bytes.h"
#include "platform/FileSystem.h"
#include "platform/UniqueFd.h"

namespace kessa {

class FileExportStage {
 public:
  // The largest size a stage takes: 16 TiB.
  static constexpr std::int64_t kMaximumSize = 17'592'186'044'416;
  // Starts the name of every temporary file and folder of an export, followed by a random UUID
  // in upper case. Other processes recognise leftovers by it: never change.
  static constexpr std::string_view kTemporaryPrefix = ".varnex-download-";

  // Who makes the rename of a publish durable. A folder export builds its tree in a hidden
  // folder, syncs every folder of it before the one rename that shows the tree, and so leaves
  // each file's folder to itself.
  enum class FolderSync { afterRename, byCaller };

  // Creates the temporary file in the destination's folder (exclusive create, never through a
  // symbolic link, mode 0600) and keeps it open. Throws KessaFailure 400 "Choose a local file
  // destination." for a path that names no file (empty, or ending in a separator, "." or ".."),
  // and std::system_error with the open's errno. Every file call goes through `files`, which
  // must outlive the stage.
  explicit FileExportStage(const std::filesystem::path& destination,
                           FileSystem& files = FileSystem::real());
  // Closes the file unless publish() did, and removes it unless it was published; failures of
  // both are ignored.
  ~FileExportStage();
  FileExportStage(const FileExportStage&) = delete;
  FileExportStage& operator=(const FileExportStage&) = delete;

  const std::filesystem::path& temporary() const { return temporary_; }
  const std::filesystem::path& destination() const { return destination_; }

  // Sets the file's length, extending with zero bytes or cutting. Throws KessaFailure 422 "The
  // saved file has an invalid size." for a size below 0 or above kMaximumSize, and
  // std::system_error when the file system refuses.
  void resize(std::int64_t size);

  // Writes `data` at `offset`; the end is not checked against the size. Throws Cancelled when
  // `stop` asks to stop, KessaFailure 422 "The saved file has an invalid range." for a negative
  // offset, and std::system_error when the write fails.
  void write(ByteView data, std::int64_t offset, std::stop_token stop = {});

  // The SHA-256 of the whole file as it stands, 64 lowercase hexadecimal digits, read 1 MiB at a
  // time. Throws Cancelled when `stop` asks to stop, std::system_error when a read fails.
  std::string checksum(std::stop_token stop = {});

  // Applies `entry`'s metadata (applyMetadata), flushes the file to disk, closes it and renames
  // it onto the destination, replacing what is there. Throws Cancelled (before the metadata and
  // before closing), KessaFailure 400 "Choose a file to export." for a folder entry, what
  // applyMetadata throws, and std::system_error of the flush, close or rename; the destination
  // is untouched by every failure before the rename. After the rename the destination's folder
  // is synced, unless `folder` leaves that to the caller; its failure is thrown with the file
  // already published.
  // REQUIRES: not published yet, and no call after success.
  void publish(const FileEntry& entry, std::stop_token stop = {},
               FolderSync folder = FolderSync::afterRename);

  // Applies `entry`'s extended attributes, permissions and file times to the open file or
  // folder `descriptor`, in that order, stopping at the first failure: KessaFailure 422 "The
  // saved file has invalid metadata." for a `modified` that is not finite or outside 1601-01-01
  // to before 10000-01-01; 422 "The saved extended attributes could not be read." when `xattrs`
  // (absent: "{}") is no JSON object of texts; 422 "The saved extended attributes are invalid."
  // for an empty name, a name with NUL or a value that is not strict Base64; 422 "The saved file
  // permissions are invalid." for a mode outside 0...0777; std::system_error of a call that
  // fails. Access time becomes now in whole seconds, modification time `modified` to the
  // microsecond. Permissions and times are set through `files`.
  static void applyMetadata(const FileEntry& entry, int descriptor,
                            FileSystem& files = FileSystem::real());

 private:
  // Constant after construction.
  FileSystem& files_;
  const std::filesystem::path destination_;
  const std::filesystem::path temporary_;

  UniqueFd file_;
  bool closed_ = false;
  bool published_ = false;
};

}  // namespace kessa
