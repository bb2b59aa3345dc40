/*
 * Carries out local changes to files and folders, recording each one in the journal and showing
 * its result in the tree at once. A method loads the live node, checks the request and builds a
 * command from the path and version the node has before the change. append then stores the command
 * and its link and marks the node in memory; the method adjusts the remaining fields, and finish
 * saves the node. The command must be built before append, which replaces the version it refers
 * to.
 */
#include "KessaCore/namespace/NamespaceOperations.h"

#include <algorithm>

namespace kessa {
namespace {

using C = JournalCommand;

constexpr std::int64_t kFolderMode = 0755;
constexpr std::int64_t kFileMode = 0644;

}  // namespace

// Raising the generation makes rememberEntries refuse a listing that was requested under the
// earlier one and may not reflect this change.
FileEntry NamespaceOperations::finish(const NamespaceNode& node) {
  store_.save(node);
  store_.raiseGeneration();
  return node.entry;
}

// Changes `node` in memory only; the caller must still save it through finish, or the link would
// have no matching last in the stored node.
Uuid NamespaceOperations::append(const JournalCommand& command, NamespaceNode& node,
                                 ByteView payload, std::string_view payloadDigest) {
  const double now = clock_.wallSeconds();
  const JournalCommand stamped = command.saved(now);
  const Uuid id = journal_.insert(stamped, payload, payloadDigest);
  store_.insertLink(NamespaceLink{.id = id,
                                  .inode = node.entry.inode,
                                  .command = stamped,
                                  .payloadCount = static_cast<std::int64_t>(payload.size())});
  node.last = id;
  // The head now names the local change, so the entry no longer equals the service's version.
  node.entry.head = "local:" + id.text();
  // Metadata changes, renames and deletions leave the modification date alone, and setModified
  // sets its own after this call.
  if (stamped.as<C::Create>() || stamped.as<C::Write>() || stamped.as<C::Truncate>()) {
    node.entry.modified = now;
  }
  return id;
}

FileEntry NamespaceOperations::create(const std::string& path, bool directory) {
  const JournalCommand command = C::Create{path, directory, std::nullopt};
  command.validate({});
  store_.parent(path);
  if (store_.liveAt(path)) throw KessaFailure(KessaFailure::kConflict, kDestinationExists);
  // The node has no base, which keeps a merge from forgetting it as vanished. A new folder counts
  // as listed because it is known to be empty, so it can be removed again without being loaded.
  NamespaceNode node{
      .entry = FileEntry{.drive = store_.drive(),
                         .path = path,
                         .inode = Uuid::random().text(),
                         .kind = directory ? "directory" : "file",
                         .head = std::nullopt,
                         .size = 0,
                         .modified = clock_.wallSeconds(),
                         .mode = directory ? kFolderMode : kFileMode,
                         .xattrs = "{}"},
      .listed = directory,
  };
  append(command, node, {});
  return finish(node);
}

FileEntry NamespaceOperations::write(const std::string& inode, std::int64_t offset, ByteView bytes,
                                     std::string_view digest) {
  NamespaceNode node = store_.require(inode, false);
  if (node.entry.isDirectory()) throw KessaFailure(KessaFailure::kInvalidInput, kWriteToFolder);
  const JournalCommand command = C::Write{node.entry.path, node.version(), offset, std::nullopt};
  command.validate(bytes);
  // An empty write is still validated but leaves no command, no new head and no new date.
  if (bytes.empty()) return node.entry;
  append(command, node, bytes, digest);
  // Twenty bytes at offset 90 of a 100-byte file make it 110 long; at offset 10 it stays at 100.
  node.entry.size = std::max(node.entry.size, offset + static_cast<std::int64_t>(bytes.size()));
  return finish(node);
}

FileEntry NamespaceOperations::truncate(const std::string& inode, std::int64_t length) {
  NamespaceNode node = store_.require(inode, false);
  if (node.entry.isDirectory()) throw KessaFailure(KessaFailure::kInvalidInput, kTruncateFolder);
  append(C::Truncate{node.entry.path, node.version(), length, std::nullopt}, node, {});
  node.entry.size = length;
  return finish(node);
}

FileEntry NamespaceOperations::metadata(
    const std::string& inode, std::optional<std::int64_t> mode,
    const std::optional<std::map<std::string, std::string>>& xattrs) {
  NamespaceNode node = store_.require(inode, false);
  append(C::Metadata{node.entry.path, node.version(), mode, xattrs}, node, {});
  if (mode) node.entry.mode = *mode;
  // The given attributes replace the whole set; they are not merged into the old one.
  if (xattrs) node.entry.xattrs = JsonWriter::write(Json(*xattrs));
  return finish(node);
}

FileEntry NamespaceOperations::setModified(const std::string& inode, double value) {
  NamespaceNode node = store_.require(inode, false);
  append(C::SetModified{node.entry.path, node.version(), value}, node, {});
  node.entry.modified = value;
  return finish(node);
}

void NamespaceOperations::remove(const std::string& inode) {
  NamespaceNode node = store_.require(inode, false);
  if (node.entry.isDirectory()) {
    // The children of an unlisted folder are unknown, so finding none in the store would not prove
    // it empty.
    if (!node.listed) throw KessaFailure(KessaFailure::kUnavailable, kNotLoaded);
    if (!store_.children(node.entry.path).empty()) {
      throw KessaFailure(KessaFailure::kConflict, kNotEmpty);
    }
  }
  append(C::Delete{node.entry.path, node.version()}, node, {});
  // The row stays with its pending last, so a listing that still shows the item cannot revive it.
  node.deleted = true;
  finish(node);
}

FileEntry NamespaceOperations::rename(const std::string& inode, const std::string& destination,
                                      const std::optional<std::string>& replacing) {
  NamespaceNode node = store_.require(inode, false);
  const std::string old = node.entry.path;
  // Byte for byte, as the names themselves: a new spelling of the same text is a new name.
  if (destination == old) return node.entry;
  // With the slash, "/a" cannot move to "/a/b" but can move to "/ab".
  if (destination.starts_with(old + "/")) {
    throw KessaFailure(KessaFailure::kConflict, kIntoItself);
  }
  store_.parent(destination);
  std::optional<NamespaceNode> replaced = store_.liveAt(destination);
  // The caller names the inode it expects to replace. If nothing is there any more, or something
  // else is, the rename fails; only a file may replace a file.
  if (!replaced && replacing) throw KessaFailure(KessaFailure::kChanged, kReplacedChanged);
  if (replaced && (!replacing || *replacing != replaced->entry.inode ||
                   replaced->entry.isDirectory() || node.entry.isDirectory())) {
    throw KessaFailure(KessaFailure::kConflict, kDestinationExists);
  }
  // An unoccupied destination is recorded as the empty remote version.
  const JournalVersion replacedVersion =
      replaced ? replaced->version() : JournalVersion::remote("");
  const Uuid id = append(C::Rename{old, node.version(), destination, replacedVersion}, node, {});
  // The replaced file leaves first, so that no two live nodes ever share a path.
  if (replaced) {
    replaced->deleted = true;
    // The barrier makes the replaced node dirty, which keeps merges away from it while the rename
    // is pending.
    replaced->barrier = id;
    store_.save(*replaced);
  }
  // The whole subtree gets the new path and the same barrier, but the bases keep their paths,
  // since the service has not moved anything yet. The folder's own path changes last.
  for (NamespaceNode moved : store_.descendants(old, NamespaceStore::PathColumn::path)) {
    if (moved.deleted) continue;
    moved.entry.path = destination + moved.entry.path.substr(old.size());
    moved.barrier = id;
    store_.save(moved);
  }
  node.entry.path = destination;
  return finish(node);
}

}  // namespace kessa
