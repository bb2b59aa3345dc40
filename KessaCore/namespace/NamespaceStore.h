// The namespace's rows inside a drive's journal database: the tables fs_nodes, fs_links,
// fs_link_bytes and fs_state, the write of a node with its metadata accounting, and the verifying
// lookups every namespace operation is built from. docs/journal-namespace.md describes tables and
// records.
//
// Every node and link handed out was verified when its row was read: the record's digest, then
// every column against the record. A row that does not agree fails with kIntegrity (422) and is
// never repaired. Statements run inside the caller's transaction; the store begins and ends none.
//
// Thread-safety: one operation at a time; the journal's serialization covers every call, and the
// database must outlive the store.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "KessaCore/journal/JournalDatabase.h"
#include "KessaCore/namespace/FoldedNames.h"
#include "KessaCore/namespace/NamespaceLink.h"
#include "KessaCore/namespace/NamespaceNode.h"
#include "KessaCore/namespace/VerifiedNodes.h"
#include "KessaCore/records/KessaFailure.h"

namespace kessa {

class NamespaceStore {
 public:
  // The two path columns a subtree can be selected by; the statement text comes from this set,
  // never from a value.
  enum class PathColumn {
    path,      // the visible tree
    basePath,  // the remote tree underneath
  };

  static constexpr const char* kIntegrity =
      "The local filesystem failed its integrity check. Pending files have been preserved.";
  static constexpr const char* kMetadataLimit =
      "The local filesystem metadata limit is reached. Pending files have been preserved.";
  static constexpr const char* kNotFound = "File not found in the local filesystem.";
  static constexpr const char* kParentMissing = "The parent directory is not available.";
  static constexpr const char* kParentNotLoaded =
      "Browse this directory online before changing its contents.";

  // `maxBytes`: the metadata quota of fs_nodes (at least 1). `names`, when given, is told of
  // every live node written and every generation raised, and must outlive the store. `verified`,
  // when given, spares rows read again their decoding (see VerifiedNodes) and must outlive the
  // store.
  NamespaceStore(JournalDatabase& database, std::string drive, std::int64_t maxBytes,
                 FoldedNames* names = nullptr, VerifiedNodes* verified = nullptr);

  // Creates the four tables with their indexes, seeds fs_state with generation 0 and no
  // metadata, and sets the journal's schema value to "2". REQUIRES: inside a write transaction,
  // the tables absent. Throws the database's failure.
  static void createTables(JournalDatabase& database);

  // The 64 lowercase hexadecimal digits of the SHA-256 of `bytes`.
  static std::string hash(ByteView bytes);
  static KessaFailure integrityFailure() {
    return KessaFailure(KessaFailure::kInvalidData, kIntegrity);
  }
  // The parent path of `path` as the parent column holds it: "" for "/", "/" for a top-level
  // item, "/a" for "/a/b".
  static std::string parentPath(const std::string& path);

  // Marks the start of one operation: nodes saved from here on are kept by the room-making of
  // save() until the next call, and fs_state is read afresh.
  void beginOperation() {
    pinned_.clear();
    total_.reset();
    kept_.clear();
    unlisted_.clear();
  }

  // Writes the node's row and the metadata total (docs/journal-namespace.md, "Accounting"). The
  // charge of a dirty node never shrinks. When the total would pass the quota, clean nodes that
  // nothing pending needs are dropped first (see makeRoom); when that does not free enough, throws
  // KessaFailure 507 kMetadataLimit. Throws 422 when fs_state is unreadable or the total would be
  // negative, the record writer's EncodingError, and the database's failure (a second
  // live row at one path or a second row of one remote inode among them).
  void save(const NamespaceNode& node);
  // Keeps the node of `inode` from this operation's room-making as if saved: for a node an
  // operation relies on but leaves as it is.
  void pin(const std::string& inode) { pinned_.insert(inode); }

  // The verified node of an fs_nodes row (every column, "SELECT *"); throws 422 otherwise.
  NamespaceNode node(const JournalRow& row) const;
  // The verified link of an fs_links row: digest, record, and the id and inode columns equal
  // to the record's; throws 422 otherwise.
  NamespaceLink link(const JournalRow& row) const;

  // The node of `inode` (deleted ones too when `includingRemoved`); throws 404 kNotFound.
  NamespaceNode require(const std::string& inode, bool includingRemoved);
  // The node of `inode`, deleted ones included, or none.
  std::optional<NamespaceNode> byInode(const std::string& inode);
  // The node whose base carries `inode`, or none.
  std::optional<NamespaceNode> byRemoteInode(const std::string& inode);
  // The live node at `path`, or none.
  std::optional<NamespaceNode> liveAt(const std::string& path);
  // The first node at `path`, live or deleted, or none.
  std::optional<NamespaceNode> anyAt(const std::string& path);
  // The live nodes whose parent column is `path`, in the database's order.
  std::vector<NamespaceNode> children(const std::string& path);
  // The live nodes whose parent column is `path` and that have a pending change of their own,
  // in the database's order.
  std::vector<NamespaceNode> pendingChildren(const std::string& path);
  // The paths of the live rows whose parent column is `path`, read from the column alone and not
  // verified: candidates for a lookup that then reads the node it picks (liveAt) and so checks it.
  std::vector<std::string> childPaths(const std::string& path);
  // The nodes, live and deleted, whose `column` lies strictly below `path`, in the database's
  // order ("/a/b" lies below "/a", "/ab" does not).
  std::vector<NamespaceNode> descendants(const std::string& path, PathColumn column);
  // The nodes whose barrier is `id`.
  std::vector<NamespaceNode> barredBy(const Uuid& id);
  // True when the node is dirty, or is a folder with a dirty node (deleted ones count) below it.
  bool isProtected(const NamespaceNode& node);
  // The live, listed folder that must hold `path`. Throws 404 kParentMissing when there is no
  // live folder at the parent path, 503 kParentNotLoaded when it was never listed.
  NamespaceNode parent(const std::string& path);
  // The verified links of `inode` in queue order: each belongs to a pending or blocked mutation
  // and every change its command depends on is committed or still linked; throws 422 otherwise.
  std::vector<NamespaceLink> links(const std::string& inode);
  // links() of the node's inode, whose newest must be the node's `last` (none without links);
  // throws 422 otherwise.
  std::vector<NamespaceLink> pendingLinks(const NamespaceNode& node);
  // The link of mutation `id`; throws 422 when it has none.
  NamespaceLink linkOf(const Uuid& id);
  // Writes the link's row and counts its payload into fs_link_bytes. Throws the record writer's
  // and the database's failures.
  void insertLink(const NamespaceLink& link);
  // Deletes the link's row, if any, and takes its payload off fs_link_bytes (a link that does
  // not verify is deleted without).
  void deleteLink(const Uuid& id);
  // Makes fs_link_bytes where it is missing, counting the links already stored (those that
  // verify). REQUIRES: inside a write transaction, the namespace's tables present.
  void keepLinkBytes();
  // The payload bytes of the links of `inode`, from fs_link_bytes: what that file's saved
  // changes still have to send. REQUIRES: fs_link_bytes present.
  std::int64_t linkBytes(const std::string& inode);

  // fs_state's generation and metadata total; 422 when the row is missing or not integers.
  std::int64_t generation();
  std::int64_t metadataBytes();
  void raiseGeneration();

  const std::string& drive() const { return drive_; }

 private:
  // The node of a row's record, which must match its digest, and its encoded cost; throws 422
  // otherwise.
  VerifiedNodes::Decoded decoded(const JournalRow& row) const;
  std::optional<NamespaceNode> first(const std::vector<JournalRow>& rows) const;
  // link() of the row, or none when it does not verify.
  std::optional<NamespaceLink> readableLink(const JournalRow& row) const;
  // Adds `bytes` (negative: takes them off) to the count of `inode`; a count that reaches 0 goes.
  void countLinkBytes(const std::string& inode, std::int64_t bytes);
  std::vector<NamespaceNode> nodes(const std::vector<JournalRow>& rows) const;
  // The cost column of `inode`'s row; 0 without a row or an integer there.
  std::int64_t storedCost(const std::string& inode);
  // The row write of save(), with `cost` as the stored charge.
  void write(const NamespaceNode& node, const Bytes& record, std::int64_t cost);
  // Drops clean nodes that no pending change, barrier, link or descendant needs, deleted ones
  // first and then live files in the order they were first seen, until `needed` bytes (and some
  // headroom) are free; never the root, a node saved in this operation, a folder above
  // `saving`, or a live file of `saving` (a folder), of its folder or of any folder above. A
  // dropped live node's folder is marked unlisted, so that the next listing brings it back.
  // Returns the bytes freed; fs_state is updated.
  std::int64_t makeRoom(std::int64_t needed, const NamespaceNode& saving);
  bool droppable(const NamespaceNode& candidate, const NamespaceNode& saving);
  std::int64_t drop(const NamespaceNode& node, const JournalRow& row);

  JournalDatabase& database_;
  const std::string drive_;
  const std::int64_t maxBytes_;
  std::set<std::string> pinned_;       // inodes saved since beginOperation()
  std::optional<std::int64_t> total_;  // metadata_bytes as this store last read or wrote it
  // Of this operation's room-making: nodes found not droppable, folders already unlisted.
  std::set<std::string> kept_;
  std::set<std::string> unlisted_;
  FoldedNames* const names_;
  VerifiedNodes* const verified_;
};

}  // namespace kessa
