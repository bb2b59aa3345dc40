// A HeldJournal exists only while MutationJournal's lock is held (it is made under it and
// handed to a call that runs under it), which the analysis cannot follow through the calls in
// between: each access asserts the lock, which the analysis takes as proof and the mutex checks.
#include "KessaCore/journal/HeldJournal.h"

#include "KessaCore/journal/MutationJournal.h"

namespace kessa {

JournalDatabase& HeldJournal::database() {
  journal_.mutex_.assertHeld();
  return *journal_.database_;
}

const std::string& HeldJournal::drive() const { return journal_.drive_; }
std::int64_t HeldJournal::maxBytes() const { return journal_.quotas_.maxBytes; }
std::int64_t HeldJournal::maxEntries() const { return journal_.quotas_.maxEntries; }
std::int64_t HeldJournal::maxNamespaceBytes() const { return journal_.quotas_.maxNamespaceBytes; }

bool HeldJournal::overlayEnabled() const {
  journal_.mutex_.assertHeld();
  return journal_.overlayEnabled_;
}

void HeldJournal::setOverlayEnabled(bool enabled) {
  journal_.mutex_.assertHeld();
  journal_.overlayEnabled_ = enabled;
}

bool HeldJournal::replaying() const {
  journal_.mutex_.assertHeld();
  return journal_.replaying_;
}

void HeldJournal::requireNoReplay() const {
  journal_.mutex_.assertHeld();
  journal_.requireNoReplayLocked();
}

Uuid HeldJournal::insert(const JournalCommand& command, ByteView payload,
                         std::string_view payloadDigest) {
  journal_.mutex_.assertHeld();
  return journal_.insertLocked(command, payload, payloadDigest);
}

MutationRecord HeldJournal::record(const Uuid& id) {
  journal_.mutex_.assertHeld();
  return journal_.recordLocked(id);
}

JournalCommand HeldJournal::command(const Uuid& id) {
  journal_.mutex_.assertHeld();
  return journal_.recordLocked(id, false).command;
}

MutationSnapshot HeldJournal::snapshot() {
  journal_.mutex_.assertHeld();
  return journal_.snapshotLocked();
}

}  // namespace kessa
