// Stages the saved bytes of one file for export: every byte the journal holds is written into
// the export stage at its offset, and the ranges that must still come from the cloud version
// underneath are returned, so that the caller can copy them after the journal is closed. Bytes
// that neither a saved write nor a cloud range covers (a gap before a write past the end, the
// tail of a lengthening truncation) stay zero. docs/file-export.md describes the export.
//
// Reads only, inside the caller's read transaction, one queued payload at a time. One call at a
// time under the journal's lock; the journal and the store must outlive the object.
#pragma once

#include <stop_token>

#include "KessaCore/journal/HeldJournal.h"
#include "KessaCore/namespace/NamespaceStore.h"
#include "KessaCore/recovery/ExportSnapshot.h"
#include "KessaCore/transfers/FileExportStage.h"

namespace kessa {

class NamespaceExport {
 public:
  static constexpr const char* kChanged = "The saved file changed. Refresh it and try again.";
  static constexpr const char* kFolder = "Choose a file to export.";
  static constexpr const char* kInvalidSize = "The saved file has an invalid size.";
  static constexpr const char* kRefreshHistory =
      "Refresh version history. This local change may have finished uploading.";

  NamespaceExport(HeldJournal& journal, NamespaceStore& store) : journal_(journal), store_(store) {}

  // Stages the file `entry` into `stage` (resized and written) and returns its cloud version and
  // the ranges still missing: as it is saved now, or with `historical` the local version `entry`
  // names by its head ("local:" and a pending change), rebuilt from the changes up to that one.
  // `includingDeleted` accepts a file removed locally. Throws 404 NamespaceStore::kNotFound; 412
  // kChanged when the node no longer shows exactly `entry`; 412 kRefreshHistory when the version
  // has no head, its change is no longer pending or the rebuilt version does not match `entry`;
  // 400 kFolder; 422 NamespaceStore::kIntegrity when the links disagree with the node or the
  // queue, a restore is among them, or the staged size is not `entry.size`; 422 kInvalidSize for
  // a truncation beyond 0...2^44; Cancelled when `stop` asks before a change; the queue's
  // record() failures, command validation's and the stage's.
  ExportSnapshot stage(const FileEntry& entry, FileExportStage& stage, bool includingDeleted,
                       bool historical, std::stop_token stop);

 private:
  HeldJournal& journal_;
  NamespaceStore& store_;
};

}  // namespace kessa
