/*
 * Derives whether the transfer slot is taken, and looks up offline copies.
 */
#include "VarnexKessa/model/ModelTransfers.h"

namespace varnex {

ModelTransfers::ModelTransfers()
    : slotInUse([this] { return choosingDownload.get() || fileExport.get().has_value(); },
                choosingDownload, fileExport) {}

std::optional<kessa::OfflineCopy> ModelTransfers::offlineCopy(const kessa::FileEntry& entry) const {
  const auto& copies = offlineCopies.get();
  // Drive "a" and inode "7" give the key "a:7".
  if (const auto found = copies.find(entry.drive + ":" + entry.inode); found != copies.end()) {
    return found->second;
  }
  // A file given a new inode at the same path misses the key but is found here.
  for (const auto& [id, copy] : copies) {
    if (copy.entry.drive == entry.drive && copy.entry.path == entry.path) return copy;
  }
  return std::nullopt;
}

}  // namespace varnex
