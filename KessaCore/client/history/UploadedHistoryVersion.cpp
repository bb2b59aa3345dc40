/*
 * Flattens several histories into one list in two passes: the first drops repeated identities, the
 * second sorts what is left.
 */
#include "KessaCore/client/history/UploadedHistoryVersion.h"

#include <algorithm>
#include <set>

namespace kessa {

std::vector<UploadedHistoryVersion> UploadedHistoryVersion::merge(
    const std::vector<UploadedFileHistory>& histories) {
  std::vector<UploadedHistoryVersion> merged;
  std::set<std::string> seen;
  for (const UploadedFileHistory& history : histories) {
    for (const FileVersion& version : history.versions()) {
      UploadedHistoryVersion item{history.entry(), version};
      // The id is copied into the set before the item is moved from.
      if (seen.insert(item.id()).second) merged.push_back(std::move(item));
    }
  }
  std::stable_sort(merged.begin(), merged.end(),
                   [](const UploadedHistoryVersion& a, const UploadedHistoryVersion& b) {
                     if (a.version.modified != b.version.modified) {
                       return a.version.modified > b.version.modified;
                     }
                     // Identities are unique by now, so this settles every tie and the order of
                     // the input histories does not show.
                     return a.id() < b.id();
                   });
  return merged;
}

}  // namespace kessa
