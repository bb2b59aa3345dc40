// The local file operations of a drive's namespace: each journals one command for one node
// through the queue insert and changes the tree to show it at once, in the caller's write
// transaction, so that command, link and tree update become durable together or not at all.
// docs/journal-namespace.md, "Local operations", gives the transitions.
//
// Paths are compared byte for byte. Each call is one operation; the caller rolls its transaction
// back on any failure. One thread; the journal, the store and the clock must outlive the object.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "KessaCore/journal/HeldJournal.h"
#include "KessaCore/namespace/NamespaceStore.h"
#include "platform/Clock.h"

namespace kessa {

class NamespaceOperations {
 public:
  static constexpr const char* kDestinationExists = "Destination exists.";
  static constexpr const char* kWriteToFolder = "Cannot write to a directory.";
  static constexpr const char* kTruncateFolder = "Cannot truncate a directory.";
  static constexpr const char* kNotLoaded = "This directory has not been loaded.";
  static constexpr const char* kNotEmpty = "Directory is not empty.";
  static constexpr const char* kIntoItself = "Cannot move a directory inside itself.";
  static constexpr const char* kReplacedChanged = "The destination changed before replacement.";

  NamespaceOperations(HeldJournal& journal, NamespaceStore& store, const Clock& clock)
      : journal_(journal), store_(store), clock_(clock) {}

  // Each returns the node's entry after the change. Failures, besides those named: the
  // command's validation (400, 413), the queue insert's (413, 507), the store's (404 for no
  // live node of `inode`, 422, 507) and the database's.

  // A new empty file or folder (a folder starts listed). Throws the parent check's 404 or 503,
  // 409 kDestinationExists when a live node holds `path`.
  FileEntry create(const std::string& path, bool directory);
  // Journals `bytes` at `offset`; no bytes journal nothing. `digest` is
  // StagedPayloads::digestAhead(bytes), taken before the journal's lock, or empty. Throws 400
  // kWriteToFolder.
  FileEntry write(const std::string& inode, std::int64_t offset, ByteView bytes,
                  std::string_view digest = {});
  // Throws 400 kTruncateFolder.
  FileEntry truncate(const std::string& inode, std::int64_t length);
  // An absent `mode` or `xattrs` stays as it is.
  FileEntry metadata(const std::string& inode, std::optional<std::int64_t> mode,
                     const std::optional<std::map<std::string, std::string>>& xattrs);
  FileEntry setModified(const std::string& inode, double value);
  // Throws 503 kNotLoaded for a folder never listed, 409 kNotEmpty for one with live children.
  void remove(const std::string& inode);
  // Moves the node, with its live subtree, to `destination`; to its own path it journals
  // nothing. `replacing` names the file the caller expects at the destination. Throws 409
  // kIntoItself, the parent check's 404 or 503, 412 kReplacedChanged when `replacing` is given
  // and the destination is free, 409 kDestinationExists when it is held and may not be
  // replaced (another inode, or a folder on either side).
  FileEntry rename(const std::string& inode, const std::string& destination,
                   const std::optional<std::string>& replacing);

  // Journals `command` (stamped with the save time) and `payload` for `node`, links them, and
  // marks the node: `last`, a "local:" head and, for create, write and truncate, the save time
  // as `modified`. Returns the change's id. The node is changed in place and not saved.
  // `payloadDigest` as HeldJournal::insert takes it.
  Uuid append(const JournalCommand& command, NamespaceNode& node, ByteView payload,
              std::string_view payloadDigest = {});

 private:
  // Saves the node and raises the generation; returns its entry.
  FileEntry finish(const NamespaceNode& node);

  HeldJournal& journal_;
  NamespaceStore& store_;
  const Clock& clock_;
};

}  // namespace kessa
