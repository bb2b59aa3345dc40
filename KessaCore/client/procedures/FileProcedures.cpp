/*
 * Builds the calls on a drive's items as plain values, with no checks of its own. The three stat
 * methods share one action and differ only in their argument keys, which tell the service whether
 * to look up a path or an inode.
 */
#include "KessaCore/client/procedures/FileProcedures.h"

namespace kessa {

Procedure<std::vector<FileEntry>> FileProcedures::list(const std::string& drive,
                                                       const std::string& path,
                                                       const std::string& query) {
  Procedure<std::vector<FileEntry>> call{"list", {{"drive", drive}, {"path", path}}};
  // An empty query leaves the key out altogether rather than sending empty text; a query of a
  // single blank is not empty and does go out.
  if (!query.empty()) call.arguments["query"] = query;
  return call;
}

Procedure<FileEntry> FileProcedures::statPath(const std::string& drive, const std::string& path) {
  return {"stat", {{"drive", drive}, {"path", path}}};
}

Procedure<FileEntry> FileProcedures::statInode(const std::string& drive, const std::string& inode) {
  return {"stat", {{"drive", drive}, {"inode", inode}}};
}

Procedure<FileEntry> FileProcedures::statIncludingDeleted(const std::string& drive,
                                                          const std::string& inode) {
  return {"stat", {{"drive", drive}, {"inode", inode}, {"include_deleted", true}}};
}

Procedure<JournalDirectorySnapshot> FileProcedures::directorySnapshot(const std::string& drive,
                                                                      const std::string& inode) {
  return {"directory_snapshot", {{"drive", drive}, {"inode", inode}}};
}

Procedure<FileEntry> FileProcedures::restore(const FileEntry& entry, const std::string& version) {
  // Path and expected head come from the same `entry`, so the call describes the item as the
  // caller last saw it. Without a head the key is still sent, with empty text.
  return {"restore",
          {{"drive", entry.drive},
           {"path", entry.path},
           {"version", version},
           {"expected", entry.head.value_or("")}}};
}

}  // namespace kessa
