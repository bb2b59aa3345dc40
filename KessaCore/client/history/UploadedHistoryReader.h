// Reads uploaded version history through one client: one file page by page, each page checked
// against the file's identity and the snapshot its first page was read at, and the first pages
// of several files one after another. Holds only a reference to the client, which must outlive
// it; used by one thread at a time.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "KessaCore/client/history/UploadedFileHistory.h"
#include "KessaCore/records/FileEntry.h"

namespace kessa {

class KessaClient;

class UploadedHistoryReader {
 public:
  // Sent as "page_size": the most versions one page may hold.
  static constexpr std::int64_t kPageSize = 200;
  // A first page answered with 412 is asked again with a new snapshot, at most this often.
  static constexpr int kFirstPageAttempts = 3;

  explicit UploadedHistoryReader(KessaClient& client) : client_(client) {}

  // With `before` absent, the first page of `file` as the service now has it ("stat" of its
  // inode, deleted ones included, then "versions" at its head); with `before`, the page after
  // that cursor read at `file.head`, without a "stat". Throws: the failures of the calls
  // unchanged; KessaFailure 422 "The uploaded file identity could not be verified." for an entry
  // of another drive or inode, a folder, no head or a "local:" head; KessaFailure 412 "The
  // uploaded file changed. Refresh version history and try again." after three 412 answers to a
  // first page; KessaFailure 422 "The uploaded history page could not be verified." for a page
  // that contradicts the snapshot, the inode, the page size, the head or the cursor; Cancelled.
  UploadedFileHistory page(const FileEntry& file, const std::optional<std::string>& before,
                           std::stop_token stop);

  // The first page of each source, in order; the first failure ends it all.
  std::vector<UploadedFileHistory> firstPages(const std::vector<FileEntry>& sources,
                                              std::stop_token stop);

 private:
  KessaClient& client_;
};

}  // namespace kessa
