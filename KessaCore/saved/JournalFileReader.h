// The app's questions to one drive's write journal, asked without a journal host: each call
// opens the journal read-only for the account's identity, asks the namespace one question,
// closes the journal and returns the answer. A journal host may write the same journal from its
// own process meanwhile; every question reads one committed state. When a question or the close
// fails, the journal is closed once more and the first failure is thrown.
//
// Stateless; any number of calls may run at once, also on one journal folder. Every operation
// throws, besides its own failures, MutationJournal::openReader's (a missing or foreign journal,
// 503 "This saved queue does not contain a browsable filesystem yet.").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "KessaCore/namespace/LocalFileHistory.h"
#include "KessaCore/records/FileEntry.h"
#include "KessaCore/recovery/JournalSearchSnapshot.h"
#include "KessaCore/transfers/FileExportProgress.h"
#include "KessaCore/transfers/FileExportStage.h"
#include "platform/Bytes.h"

namespace kessa {

class KessaClient;

class JournalFileReader {
 public:
  // The largest file cachedBytes() reads.
  static constexpr std::int64_t kCachedBytesLimit = 8'388'608;
  static constexpr const char* kMissingCloudVersion = "The saved cloud version is missing.";

  // One page of the local history of the file `entry` names, `before` continuing an earlier
  // page (JournalNamespace::fileHistory).
  static LocalFileHistory history(const std::filesystem::path& directory,
                                  const std::string& identity, const FileEntry& entry,
                                  const std::optional<std::string>& before);
  // The live entries below the folder `path`, one level or the whole subtree
  // (JournalNamespace::inspectFiles).
  static std::vector<FileEntry> files(const std::filesystem::path& directory,
                                      const std::string& identity, const std::string& drive,
                                      const std::string& path, bool recursive);
  // The entry as last uploaded (JournalNamespace::uploadedEntry).
  static FileEntry uploadedEntry(const std::filesystem::path& directory,
                                 const std::string& identity, const FileEntry& entry);
  // Every node of the local tree with the generation (JournalNamespace::searchSnapshot).
  static JournalSearchSnapshot searchSnapshot(const std::filesystem::path& directory,
                                              const std::string& identity,
                                              const std::string& drive);
  // The files with unsent local changes, deleted ones included
  // (JournalNamespace::recoverableFiles).
  static std::vector<FileEntry> recoverableFiles(const std::filesystem::path& directory,
                                                 const std::string& identity,
                                                 const std::string& drive);
  // The whole saved content of a file of at most kCachedBytesLimit bytes from the journal and
  // the client's caches, never the network; none for a folder or a bigger file (without opening
  // the journal) and when a cloud piece is not cached (JournalNamespace::cachedLocalBytes).
  static std::optional<Bytes> cachedBytes(const std::filesystem::path& directory,
                                          const std::string& identity, const FileEntry& entry,
                                          KessaClient& client);

  // Writes the file `entry` as it is saved now into the local file `destination`: the journal's
  // bytes are staged and the journal closed, then the cloud ranges still missing are read
  // through `client` (offline copies and caches first, 4 MiB pieces, three at once) and the
  // stage is published with the entry's metadata. `progress` sees the journal's part first
  // (size minus the cloud bytes, of the size), then a rising count after each piece, on the
  // calling thread. With `includingDeleted` a locally deleted file is exported too. Throws
  // JournalNamespace::stageExport's failures, the stage's, the reads', Cancelled, and 422
  // kMissingCloudVersion when cloud bytes are needed but no cloud version is known. The
  // destination is either complete or untouched, and no temporary file stays behind.
  // `folder`: who syncs the destination's folder (FileExportStage).
  static void exportFile(
      const std::filesystem::path& directory, const std::string& identity, const FileEntry& entry,
      KessaClient& client, const std::filesystem::path& destination, bool includingDeleted,
      const FileExportObserver& progress, std::stop_token stop = {},
      FileExportStage::FolderSync folder = FileExportStage::FolderSync::afterRename);
  // As exportFile(), for the local version `entry` of the file's history (its head "local:"
  // and a change id; the file may be deleted now): the file as it was right after that change.
  static void exportVersion(const std::filesystem::path& directory, const std::string& identity,
                            const FileEntry& entry, KessaClient& client,
                            const std::filesystem::path& destination,
                            const FileExportObserver& progress, std::stop_token stop = {});

 private:
  static void exportStaged(const std::filesystem::path& directory, const std::string& identity,
                           const FileEntry& entry, KessaClient& client,
                           const std::filesystem::path& destination, bool includingDeleted,
                           bool historical, const FileExportObserver& progress,
                           std::stop_token stop, FileExportStage::FolderSync folder);
};

}  // namespace kessa
