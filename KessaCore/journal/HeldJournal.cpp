// A HeldJournal exists only while MutationJournal's lock is held (it is made under it and
// handed to a call that runs under it), which the analysis cannot see through the reference.
#include "KessaCore/journal/HeldJournal.h"

#include "KessaCore/journal/MutationJournal.h"

namespace kessa {

JournalDatabase& HeldJournal::database() NO_THREAD_SAFETY_ANALYSIS { return *journal_.database_; }

const std::string& HeldJournal::drive() const { return journal_.drive_; }
std::int64_t HeldJournal::maxBytes() const { return journal_.quotas_.maxBytes; }
std::int64_t HeldJournal::maxEntries() const { return journal_.quotas_.maxEntries; }
std::int64_t HeldJournal::maxNamespaceBytes() const { return journal_.quotas_.maxNamespaceBytes; }

bool HeldJournal::overlayEnabled() const NO_THREAD_SAFETY_ANALYSIS {
  return journal_.overlayEnabled_;
}

void HeldJournal::setOverlayEnabled(bool enabled) NO_THREAD_SAFETY_ANALYSIS {
  journal_.overlayEnabled_ = enabled;
}

bool HeldJournal::replaying() const NO_THREAD_SAFETY_ANALYSIS { return journal_.replaying_; }

void HeldJournal::requireNoReplay() const NO_THREAD_SAFETY_ANALYSIS {
  journal_.requireNoReplayLocked();
}

Uuid HeldJournal::insert(const JournalCommand& command,
                         ByteView payload) NO_THREAD_SAFETY_ANALYSIS {
  return journal_.insertLocked(command, payload);
}

MutationRecord HeldJournal::record(const Uuid& id) NO_THREAD_SAFETY_ANALYSIS {
  return journal_.recordLocked(id);
}

MutationSnapshot HeldJournal::snapshot() NO_THREAD_SAFETY_ANALYSIS {
  return journal_.snapshotLocked();
}

}  // namespace kessa
