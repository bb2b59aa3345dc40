// Works out the conflict group of a change that the service refused because the cloud version
// moved on (the queue's head, blocked with 409 or 412): every node that must go through keep-both
// recovery with it, the pending changes the recovery drops and every path involved, after
// checking that the namespace's tables and the queue agree, and that the queue has room for what
// keep-both will queue. docs/journal-recovery.md gives the grouping rules.
//
// Reads only; runs inside the caller's transaction (keep-both's own, or a read transaction).
// One call at a time under the journal's lock; the journal, the store and the clock must outlive
// it.
#pragma once

#include <cstdint>

#include "KessaCore/journal/HeldJournal.h"
#include "KessaCore/namespace/NamespaceStore.h"
#include "KessaCore/recovery/JournalConflictPlan.h"
#include "platform/Clock.h"
#include "platform/Uuid.h"

namespace kessa {

class NamespaceConflictPlan {
 public:
  // What keep-both will queue for each copy, which the room check counts.
  enum class CopySource {
    // A journal copy is given: a clone of the cloud version (or a create), the node's own
    // queued writes and truncates, one metadata command.
    journalCopy,
    // No journal copy: a create, the whole recovery file in writes of at most kCopyChunkBytes,
    // one metadata command.
    recoveryFiles,
  };
  // The largest write a recovery file is queued in without a journal copy.
  static constexpr std::int64_t kCopyChunkBytes = 1048576;

  static constexpr const char* kUploadInFlight =
      "An upload is still in flight. Close the mounted drive before recovery.";
  static constexpr const char* kNotWaiting =
      "Refresh saved changes. This file is no longer waiting for conflict recovery.";
  static constexpr const char* kNoRoom =
      "There is not enough upload-queue space for complete copies. Save the local files first; "
      "the original changes have been kept.";

  NamespaceConflictPlan(HeldJournal& journal, NamespaceStore& store, const Clock& clock)
      : journal_(journal), store_(store), clock_(clock) {}

  // The plan for the blocked change `id`. Throws KessaFailure 409 kUploadInFlight while a replay
  // step is in flight; 409 kNotWaiting unless `id` is the queue's head, blocked with 409 or 412,
  // and belongs to a node; 422 NamespaceStore::kIntegrity when links, nodes and queue rows
  // disagree; 507 kNoRoom when the copies for `source` would not fit the queue's quotas once
  // the group's changes are gone (equality fits); the failures of the lookups, of the queue's
  // record() and of command validation.
  JournalConflictPlan plan(const Uuid& id, CopySource source);

 private:
  HeldJournal& journal_;
  NamespaceStore& store_;
  const Clock& clock_;
};

}  // namespace kessa
