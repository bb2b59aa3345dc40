// Settles the commit receipt of one saved change into a drive's namespace: the node takes the
// service's version as its base, drops its pending mark when nothing newer waits for it, the
// nodes that moved with a committed folder rename follow on the remote side, and the change's
// link goes. docs/journal-namespace.md, "Receipts", gives the rules.
//
// Runs inside the replay's write transaction (commit) or outside any (activityEntry); one call
// at a time under the journal's lock. The journal, the store and the clock must outlive it.
#pragma once

#include <optional>

#include "KessaCore/journal/HeldJournal.h"
#include "KessaCore/namespace/NamespaceStore.h"
#include "platform/Clock.h"

namespace kessa {

class NamespaceReceipts {
 public:
  static constexpr const char* kOtherFile =
      "The commit receipt identifies a different file. Pending data has been preserved.";

  NamespaceReceipts(HeldJournal& journal, NamespaceStore& store, const Clock& clock)
      : journal_(journal), store_(store), clock_(clock) {}

  // Takes `response`, the service's answer to the change `id`, into the tree. Throws 422
  // NamespaceStore::kIntegrity when the change has no valid link, its node is missing or its
  // queued command differs from the link's; 422 kOtherFile when the receipt's path is not the
  // command's target or its inode is not the node's remote one; the decoder's failure for a
  // receipt that is not an entry; the queue's record() failures; the store's (507 among them).
  void commit(const Uuid& id, ByteView response);

  // The entry of the node the change `id` belongs to, unchanged. Throws as commit() for a
  // missing link, node or a differing command. Reads only.
  FileEntry activityEntry(const Uuid& id);

 private:
  // The verified link of `id`, checked against its queued command, and its node.
  std::pair<NamespaceLink, NamespaceNode> linked(const Uuid& id);

  HeldJournal& journal_;
  NamespaceStore& store_;
  const Clock& clock_;
};

}  // namespace kessa
