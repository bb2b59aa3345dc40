/*
 * Joins a further page onto a history by building a new value; neither operand is modified, and a
 * failed check throws before anything is joined.
 */
#include "KessaCore/client/history/UploadedFileHistory.h"

#include <algorithm>
#include <set>

#include "KessaCore/records/KessaFailure.h"

namespace kessa {

UploadedFileHistory UploadedFileHistory::appending(const UploadedFileHistory& next) const {
  std::set<std::string> held;
  for (const FileVersion& version : versions_) held.insert(version.id);
  const bool sameFile = next.entry_.drive == entry_.drive && next.entry_.inode == entry_.inode &&
                        next.entry_.head == entry_.head;
  // One id found in both histories is enough to refuse the whole page; nothing is skipped or
  // merged.
  const bool repeats = std::any_of(next.versions_.begin(), next.versions_.end(),
                                   [&](const FileVersion& v) { return held.contains(v.id); });
  if (!sameFile || repeats) {
    throw KessaFailure(KessaFailure::kChanged,
                       "The uploaded history changed. Refresh version history.");
  }
  std::vector<FileVersion> joined = versions_;
  joined.insert(joined.end(), next.versions_.begin(), next.versions_.end());
  // The entry stays that of the first page while the cursor comes from `next`, so a later call
  // continues after the last page joined.
  return UploadedFileHistory(entry_, std::move(joined), next.nextCursor_);
}

}  // namespace kessa
