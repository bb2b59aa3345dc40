// The namespace's part in the replay of saved changes: it settles a commit receipt into the
// tree and names the file a change belongs to and the bytes that file's changes still carry. The
// namespace attaches one to its MutationJournal (setOverlay); the replay calls it only while the
// journal's overlay is enabled. Both calls run under the journal's lock on the replaying thread
// (one at a time).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "KessaCore/records/FileEntry.h"
#include "platform/Bytes.h"
#include "platform/Uuid.h"

namespace kessa {

class HeldJournal;

class JournalOverlay {
 public:
  virtual ~JournalOverlay() = default;

  // Takes the receipt `response` of the change `id` into the tree. Runs inside the replay's
  // "BEGIN IMMEDIATE" ... "COMMIT", after the receipt passed its checks and before the row is
  // marked committed; it begins no transaction of its own. A throw rolls everything back: a
  // KessaFailure whose status is a refusal (400-499 but 408, 425 and 429; 501; 507) blocks the
  // change with that status, any other failure leaves replayOne and the change stays pending.
  virtual void commitOverlay(HeldJournal& journal, const Uuid& id, ByteView response) = 0;

  // The entry of the file the change `id` belongs to, for the upload activity; none when there
  // is none. Runs outside any transaction and only reads. A throw is a failed send of the change.
  virtual std::optional<FileEntry> activityEntry(HeldJournal& journal, const Uuid& id) = 0;

  // The payload bytes of every saved change of the file `inode` still waiting for its receipt,
  // the one being sent included: what the file's upload has to send. None when not known. Kept
  // as changes come and go, so the call costs the same however long the queue is. Runs outside
  // any transaction and only reads.
  virtual std::optional<std::int64_t> pendingBytes(HeldJournal& journal,
                                                   const std::string& inode) = 0;
};

}  // namespace kessa
