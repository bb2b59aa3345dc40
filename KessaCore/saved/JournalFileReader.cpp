/*
 * Answers questions about one drive's write journal by opening it, running a single query on a
 * JournalNamespace view and closing it again within the same call. That sequence lives in one
 * template, ask(), and the public methods hand it a lambda with their query, so nothing is kept
 * between calls. Exports take a longer path: the journal fills a stage and yields a snapshot, the
 * journal is closed, the cloud ranges listed in the snapshot are filled in, and only then is the
 * stage published.
 */
#include "KessaCore/saved/JournalFileReader.h"

#include <memory>

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/journal/MutationJournal.h"
#include "KessaCore/namespace/JournalNamespace.h"
#include "KessaCore/saved/CloudRangeFill.h"
#include "KessaCore/transfers/FileExportStage.h"

namespace kessa {
namespace {

// A second close after a failure: its own failure would hide the first.
void closeQuietly(MutationJournal& journal) {
  try {
    journal.close();
  } catch (...) {
  }
}

// Opens the journal, asks `question(JournalNamespace&)`, closes the journal and returns the
// answer.
template <class Question>
auto ask(const std::filesystem::path& directory, const std::string& identity,
         const std::string& drive, Question&& question) {
  // Opened outside the try block: when openReader() throws there is no journal to close, and its
  // failure goes straight to the caller.
  const std::unique_ptr<MutationJournal> journal =
      MutationJournal::openReader(directory, identity, drive);
  try {
    // The inner lambda ends the view's lifetime before close(), because the view is built on the
    // open journal. The answer is deduced as a value, not a reference, so it outlasts the view.
    auto answer = [&] {
      JournalNamespace view(*journal);
      return question(view);
    }();
    // Stays inside the try block: a failing close() discards the answer and reaches the caller as
    // an exception.
    journal->close();
    return answer;
  } catch (...) {
    // closeQuietly() swallows its own exception, so the bare throw after it still rethrows the one
    // caught here.
    closeQuietly(*journal);
    throw;
  }
}

}  // namespace

LocalFileHistory JournalFileReader::history(const std::filesystem::path& directory,
                                            const std::string& identity, const FileEntry& entry,
                                            const std::optional<std::string>& before) {
  return ask(directory, identity, entry.drive,
             [&](JournalNamespace& view) { return view.fileHistory(entry, before); });
}

std::vector<FileEntry> JournalFileReader::files(const std::filesystem::path& directory,
                                                const std::string& identity,
                                                const std::string& drive, const std::string& path,
                                                bool recursive) {
  return ask(directory, identity, drive,
             [&](JournalNamespace& view) { return view.inspectFiles(path, recursive); });
}

FileEntry JournalFileReader::uploadedEntry(const std::filesystem::path& directory,
                                           const std::string& identity, const FileEntry& entry) {
  return ask(directory, identity, entry.drive,
             [&](JournalNamespace& view) { return view.uploadedEntry(entry); });
}

JournalSearchSnapshot JournalFileReader::searchSnapshot(const std::filesystem::path& directory,
                                                        const std::string& identity,
                                                        const std::string& drive) {
  return ask(directory, identity, drive,
             [&](JournalNamespace& view) { return view.searchSnapshot(); });
}

std::vector<FileEntry> JournalFileReader::recoverableFiles(const std::filesystem::path& directory,
                                                           const std::string& identity,
                                                           const std::string& drive) {
  return ask(directory, identity, drive,
             [&](JournalNamespace& view) { return view.recoverableFiles(); });
}

std::optional<Bytes> JournalFileReader::cachedBytes(const std::filesystem::path& directory,
                                                    const std::string& identity,
                                                    const FileEntry& entry, KessaClient& client) {
  // The limit is inclusive: a size of 8388608 goes on to the journal, 8388609 gives none.
  if (entry.kind == "directory" || entry.size > kCachedBytesLimit) return std::nullopt;
  return ask(directory, identity, entry.drive,
             [&](JournalNamespace& view) { return view.cachedLocalBytes(entry, client); });
}

void JournalFileReader::exportFile(const std::filesystem::path& directory,
                                   const std::string& identity, const FileEntry& entry,
                                   KessaClient& client, const std::filesystem::path& destination,
                                   bool includingDeleted, const FileExportObserver& progress,
                                   std::stop_token stop, FileExportStage::FolderSync folder) {
  exportStaged(directory, identity, entry, client, destination, includingDeleted, false, progress,
               stop, folder);
}

void JournalFileReader::exportVersion(const std::filesystem::path& directory,
                                      const std::string& identity, const FileEntry& entry,
                                      KessaClient& client, const std::filesystem::path& destination,
                                      const FileExportObserver& progress, std::stop_token stop) {
  // The two true arguments are includingDeleted and historical, so a version can be exported
  // although its file is deleted now.
  exportStaged(directory, identity, entry, client, destination, true, true, progress, stop,
               FileExportStage::FolderSync::afterRename);
}

void JournalFileReader::exportStaged(const std::filesystem::path& directory,
                                     const std::string& identity, const FileEntry& entry,
                                     KessaClient& client, const std::filesystem::path& destination,
                                     bool includingDeleted, bool historical,
                                     const FileExportObserver& progress, std::stop_token stop,
                                     FileExportStage::FolderSync folder) {
  // Declared outside the lambda because the stage must outlive the journal: it is begun there and
  // completed from the cloud afterwards.
  std::optional<FileExportStage> stage;
  // The journal is closed before any cloud byte is read: a long download holds no connection.
  const ExportSnapshot snapshot =
      ask(directory, identity, entry.drive, [&](JournalNamespace& view) {
        // Created only once the journal is open, so a failed open leaves no stage behind.
        stage.emplace(destination);
        return view.stageExport(entry, *stage, includingDeleted, historical, stop);
      });
  std::int64_t remote = 0;
  // Ranges exclude their upper end: 10 to 30 and 50 to 60 make 30 remote bytes, so a file of 100
  // bytes starts at 70 of 100.
  for (const FileRangeCopy::Range& range : snapshot.remoteRanges) {
    remote += range.upper - range.lower;
  }
  FileExportProgress done{.completed = entry.size - remote, .total = entry.size};
  progress(done);
  // Each reported count is added to the same total, so pieces of 20 and 10 bytes move that example
  // to 90 and then 100. An exception here skips publish().
  CloudRangeFill::fill(
      snapshot, *stage, client, kMissingCloudVersion,
      [&](std::int64_t bytes) {
        done.completed += bytes;
        progress(done);
      },
      stop);
  stage->publish(entry, stop, folder);
}

}  // namespace kessa
