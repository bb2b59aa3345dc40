// One open handle of a connection: a file or folder of a disk share, or the srvsvc pipe of IPC$.
// Made by CREATE and bound to the session and tree of that CREATE: a request through another
// session or tree does not find it. Ended by CLOSE, LOGOFF of its session, TREE_DISCONNECT of its
// tree or the end of its connection. Belongs to its connection's request loop; the open File
// inside is safe for concurrent use.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "native-smb/interface/File.h"
#include "native-smb/interface/WritableFile.h"
#include "native-smb/smb/DirectorySearch.h"
#include "native-smb/smb/Share.h"
#include "native-smb/smb/ShareHandles.h"
#include "native-smb/smb/rpc/SrvsvcPipe.h"
#include "native-smb/smb/wire/FileId.h"

namespace smb {

struct OpenFile {
  FileId id{};
  // The resolved file-system path (the pipe's name for a pipe); ":" and the stream name end it
  // for a named stream. A rename moves it (see ShareHandles): read it only under the share's
  // lock.
  std::string path;
  std::shared_ptr<Share> share;

  // A copy of `path` as it stands now, read under the share's lock. REQUIRES: the caller does
  // not hold that lock (it is not recursive).
  std::string currentPath() const {
    kessa::ReaderLock reading(share->mu);
    return path;
  }
  bool readOnly = false;  // the tree's read-only flag
  bool directory = false;
  bool deleteOnClose = false;
  bool writeThrough = false;  // FILE_WRITE_THROUGH: every WRITE is synced before its reply
  // A WRITE went through this handle and was not synced since: its CLOSE syncs it. Touched only
  // by the connection's own requests.
  bool unsynced = false;
  std::uint64_t session = 0;  // the SessionId of the CREATE
  std::uint32_t tree = 0;     // the TreeId of the CREATE
  // Drawn at the first resume-key request and kept for the handle's life: it names the handle
  // as the source of a server-side copy.
  std::optional<std::array<std::uint8_t, 24>> resumeKey;
  // The highest share generation a rescan completion told this handle about, from the share's
  // generation when the handle was opened; only grows. Shared
  // with the handle's waiting CHANGE_NOTIFY tasks, which may outlive the handle.
  std::shared_ptr<std::atomic<std::uint64_t>> notifiedGeneration =
      std::make_shared<std::atomic<std::uint64_t>>(0);

  // Set for a pipe handle only.
  std::unique_ptr<SrvsvcPipe> pipe;
  // The open file when the file system could open it; `writable` is the same object when it
  // can also be written, else null.
  std::unique_ptr<served::File> file;
  served::WritableFile* writable = nullptr;

  // A folder's listing in progress (QUERY_DIRECTORY); none before the first query.
  std::optional<DirectorySearch> search;

  // The handle's place among its share's handles. Declared last so that it ends first: no
  // rename reaches a handle that is being torn down.
  ShareHandles::Registration registration;
};

}  // namespace smb
