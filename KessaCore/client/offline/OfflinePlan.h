// A fresh, checked picture of one file or folder to keep offline, as the tree walk took it from
// the service: the entry, the files to keep and the folder listings to save with them. Plans are
// compared to tell whether anything changed during a download. Immutable value.
#pragma once

#include <vector>

#include "KessaCore/offline/OfflineDirectory.h"
#include "KessaCore/records/FileEntry.h"

namespace kessa {

struct OfflinePlan {
  FileEntry root;  // the entry as the service's "stat" by inode answered
  // The root alone for a file; every file below a folder at any depth, in path order.
  std::vector<FileEntry> files;
  // The listings of the root's ancestors from "/" down to its parent (none when the root is
  // "/"), then for a folder the root's and every folder's below it, in path order.
  std::vector<OfflineDirectory> directories;

  // Equal roots and files in all fields and equal listings in order, texts compared
  // canonically; the listings' observation times take no part.
  friend bool operator==(const OfflinePlan& first, const OfflinePlan& second);
};

}  // namespace kessa
