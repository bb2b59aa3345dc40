/*
 * Fetches pages of a file's version history and checks each reply before it becomes an
 * UploadedFileHistory. A first page takes two calls, one for the current entry and one for the
 * versions at its head, and the pair is repeated when the file changes in between. A later page is
 * a single call pinned to the head the caller passes in, so the caller must hand back the entry of
 * the first page.
 */
#include "KessaCore/client/history/UploadedHistoryReader.h"

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/client/history/UploadedHistoryResponse.h"
#include "KessaCore/client/procedures/FileProcedures.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/Cancelled.h"

namespace kessa {
namespace {

// For a later page both arguments are the same entry, so only the folder and head tests can fail.
// The head test must pass before versionsCall and requirePlausiblePage run, since both dereference
// `entry.head`.
void requireUploadedFile(const FileEntry& entry, const FileEntry& file) {
  if (entry.drive != file.drive || entry.inode != file.inode || entry.isDirectory() ||
      !entry.head || entry.head->starts_with("local:")) {
    throw KessaFailure(KessaFailure::kInvalidData,
                       "The uploaded file identity could not be verified.");
  }
}

void requirePlausiblePage(const UploadedHistoryResponse& page, const FileEntry& entry,
                          const std::optional<std::string>& before) {
  const auto& versions = page.versions;
  // A first page must start with the head itself, so it cannot be empty; a later page may be, but
  // then it must carry no cursor. A cursor has to be the id of the page's last version and differ
  // from `before`, or following it would ask for the same page again. With versions v9, v8, v7 the
  // only cursor accepted is v7.
  const bool plausible =
      page.snapshot == entry.head && page.inode == entry.inode &&
      versions.size() <= static_cast<std::size_t>(UploadedHistoryReader::kPageSize) &&
      (before || (!versions.empty() && versions.front().id == *entry.head)) &&
      (!page.nextCursor ||
       (!versions.empty() && *page.nextCursor == versions.back().id && page.nextCursor != before));
  if (!plausible)
    throw KessaFailure(KessaFailure::kInvalidData,
                       "The uploaded history page could not be verified.");
}

Procedure<UploadedHistoryResponse> versionsCall(const FileEntry& entry,
                                                const std::optional<std::string>& before) {
  Procedure<UploadedHistoryResponse> call{"versions",
                                          {{"drive", entry.drive},
                                           {"inode", entry.inode},
                                           {"path", entry.path},
                                           {"content_only", true},
                                           {"page_size", UploadedHistoryReader::kPageSize},
                                           {"snapshot", *entry.head}}};
  if (before) call.arguments["before"] = *before;
  return call;
}

}  // namespace

UploadedFileHistory UploadedHistoryReader::page(const FileEntry& file,
                                                const std::optional<std::string>& before,
                                                std::stop_token stop) {
  Cancelled::check(stop);
  for (int attempt = 1;; ++attempt) {
    // The stat is repeated on every attempt, which is how a retry gets a new snapshot. It stands
    // outside the try, so its own failures reach the caller at once.
    const FileEntry entry =
        before ? file
               : client_.call(FileProcedures::statIncludingDeleted(file.drive, file.inode), stop);
    requireUploadedFile(entry, file);
    try {
      const UploadedHistoryResponse page = client_.call(versionsCall(entry, before), stop);
      requirePlausiblePage(page, entry, before);
      return UploadedFileHistory(entry, page.versions, page.nextCursor);
    } catch (const KessaFailure& failure) {
      // The file changed between "stat" and "versions": read it again at its new head.
      if (!failure.is(KessaFailure::kChanged) || before) throw;
      // Attempts 1 and 2 go round the loop again; a change reported on attempt 3 ends it here.
      // Later pages never get this far, because a new snapshot would not fit the pages already
      // read.
      if (attempt == kFirstPageAttempts) {
        throw KessaFailure(KessaFailure::kChanged,
                           "The uploaded file changed. Refresh version history and try again.");
      }
      Cancelled::check(stop);
    }
  }
}

std::vector<UploadedFileHistory> UploadedHistoryReader::firstPages(
    const std::vector<FileEntry>& sources, std::stop_token stop) {
  std::vector<UploadedFileHistory> pages;
  for (const FileEntry& source : sources) {
    Cancelled::check(stop);
    pages.push_back(page(source, std::nullopt, stop));
  }
  return pages;
}

}  // namespace kessa
