// One uploaded version of one file, as the merged history of several files lists it.
// Immutable value.
#pragma once

#include <string>
#include <vector>

#include "KessaCore/client/history/UploadedFileHistory.h"
#include "KessaCore/records/FileEntry.h"
#include "KessaCore/records/FileVersion.h"

namespace kessa {

struct UploadedHistoryVersion {
  FileEntry file;  // the entry of the history the version came from
  FileVersion version;

  // "<drive>:<version id>"
  std::string id() const { return file.drive + ":" + version.id; }

  // Every version of `histories`, each identity once (its first occurrence, walking the
  // histories and their versions in order), newest `modified` first and, on equal times, in
  // ascending order of identity.
  static std::vector<UploadedHistoryVersion> merge(
      const std::vector<UploadedFileHistory>& histories);
};

}  // namespace kessa
