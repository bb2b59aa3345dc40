// The catalogue's procedures on the items of a drive: listing and searching, stat by path or
// inode, folder snapshots, and restoring an uploaded version. Stateless; safe for concurrent
// use.
#pragma once

#include <string>
#include <vector>

#include "KessaCore/client/procedures/JournalDirectorySnapshot.h"
#include "KessaCore/client/procedures/Procedure.h"
#include "KessaCore/records/FileEntry.h"

namespace kessa {

class FileProcedures {
 public:
  // "list": the folder's entries, or with a non-empty `query` the entries matching it (sent
  // as it stands, blanks included).
  static Procedure<std::vector<FileEntry>> list(const std::string& drive, const std::string& path,
                                                const std::string& query);
  static Procedure<FileEntry> statPath(const std::string& drive, const std::string& path);
  static Procedure<FileEntry> statInode(const std::string& drive, const std::string& inode);
  // "stat" that also finds a deleted item, as the uploaded history needs.
  static Procedure<FileEntry> statIncludingDeleted(const std::string& drive,
                                                   const std::string& inode);
  static Procedure<JournalDirectorySnapshot> directorySnapshot(const std::string& drive,
                                                               const std::string& inode);
  // "restore" of the uploaded `version` over `entry`, expecting its head (empty when none).
  static Procedure<FileEntry> restore(const FileEntry& entry, const std::string& version);
};

}  // namespace kessa
