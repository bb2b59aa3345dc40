// A MutationJournal while its caller holds it: the access the namespace (and other operations
// that must run as one operation of the journal) has to the journal's connection and queue.
// A HeldJournal is made only by MutationJournal::exclusive() and the replay, lives only while
// the journal's lock is held, and must not be kept beyond the call that received it. One
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "KessaCore/journal/JournalCommand.h"
#include "KessaCore/journal/JournalDatabase.h"
#include "KessaCore/journal/MutationRecord.h"
#include "KessaCore/journal/MutationSnapshot.h"
#include "platform/Bytes.h"
#include "platform/Uuid.h"

namespace kessa {

class MutationJournal;

class HeldJournal {
 public:
  HeldJournal(const HeldJournal&) = delete;
  HeldJournal& operator=(const HeldJournal&) = delete;

  // The journal's one connection: the caller's statements and transactions
  // (JournalTransaction) run on it.
  JournalDatabase& database();
  const std::string& drive() const;
  std::int64_t maxBytes() const;
  std::int64_t maxEntries() const;
  std::int64_t maxNamespaceBytes() const;

  // The namespace's tables exist and are in use; the namespace sets it once it made them.
  bool overlayEnabled() const;
  void setOverlayEnabled(bool enabled);
  // A replay step is between its start and its outcome (it may be sending right now).
  bool replaying() const;
  // Throws KessaFailure 409 "A journal operation is still in flight." while replaying().
  void requireNoReplay() const;

  // Adds one change to the queue inside the caller's "BEGIN IMMEDIATE" transaction and returns
  // its new id (MutationJournal::enqueue lists the checks and failures). REQUIRES: the caller's
  // write transaction is open; nothing is committed here. `payloadDigest` is
  // StagedPayloads::digestAhead(payload) when the caller took it before the journal's lock
  // (a large write's one long step); empty, the insert takes it.
  Uuid insert(const JournalCommand& command, ByteView payload, std::string_view payloadDigest = {});
  MutationRecord record(const Uuid& id);
  // The command of the row `id` after the same check, its payload left unread: for callers
  // that need only the command (a large write's bytes are not read again for it).
  JournalCommand command(const Uuid& id);
  MutationSnapshot snapshot();

 private:
  friend class MutationJournal;
  explicit HeldJournal(MutationJournal& journal) : journal_(journal) {}

  MutationJournal& journal_;
};

}  // namespace kessa
