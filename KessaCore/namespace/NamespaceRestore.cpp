/*
 * Turns an older saved state of a file into new queued changes. restore() first answers a repeated
 * request from fs_restores, then checks the file and finds the chosen version among the pending
 * links of a node in the file's lineage. It replays the content changes up to that version onto a
 * temporary copy through NamespaceOperations::append, which marks the copy after each command so
 * that the next one builds on it. A rename then puts the copy in the file's place, and the request
 * is recorded with the copy's inode.
 */
#include "KessaCore/namespace/NamespaceRestore.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "KessaCore/journal/JsonWriter.h"
#include "KessaCore/namespace/NamespaceHistory.h"
#include "KessaCore/namespace/NamespaceOperations.h"
#include "platform/Cancelled.h"

namespace kessa {
namespace {

using C = JournalCommand;
using Value = JournalValue;

// The hash of the compact, name-sorted JSON of `value`, as stored commands are written.
std::string digestOf(const Json& value) {
  return NamespaceStore::hash(bytesOf(JsonWriter::write(value)));
}

// Binds the three stored values together: a row in which one of them was altered alone no longer
// matches its proof.
std::string proofOf(const std::string& id, const std::string& digest, const std::string& inode) {
  return digestOf(Json::array({id, digest, inode}));
}

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::optional<FileEntry> NamespaceRestore::repeated(const std::string& id,
                                                    const std::string& digest) {
  const auto rows = journal_.database().query(
      "SELECT digest,inode,proof FROM fs_restores WHERE id=?", {Value::text(id)});
  if (rows.empty()) return std::nullopt;
  const JournalRow& row = rows.front();
  const std::string* storedDigest = row.at("digest").ifText();
  const std::string* inode = row.at("inode").ifText();
  const std::string* proof = row.at("proof").ifText();
  // The proof is checked before the digest, so a damaged row is reported as an integrity failure
  // and not as an id used for another version.
  if (!storedDigest || !inode || !proof || *proof != proofOf(id, *storedDigest, *inode)) {
    throw NamespaceStore::integrityFailure();
  }
  if (*storedDigest != digest) {
    throw KessaFailure(KessaFailure::kConflict, kUsedForAnotherVersion);
  }
  // A deleted node is accepted too, so a repeat still gets its answer after the copy was removed
  // or replaced by a later restore.
  return store_.require(*inode, true).entry;
}

FileEntry NamespaceRestore::restore(const Uuid& id, const FileEntry& expected,
                                    const FileEntry& version, std::stop_token stop) {
  const std::string idText = id.text();
  const std::string digest = digestOf(Json::array({expected.toJson(), version.toJson()}));
  journal_.database().query(
      "CREATE TABLE IF NOT EXISTS fs_restores(seq INTEGER PRIMARY KEY AUTOINCREMENT,id TEXT "
      "UNIQUE NOT NULL,digest TEXT NOT NULL,inode TEXT NOT NULL,proof TEXT NOT NULL)");
  // This has to come before the checks on the live file: the first delivery marked that node
  // deleted, so a repeat would fail at require().
  if (auto earlier = repeated(idText, digest)) return *earlier;

  NamespaceNode current = store_.require(expected.inode, false);
  if (!(current.entry == expected)) throw KessaFailure(KessaFailure::kChanged, kFileChanged);
  if (expected.isDirectory() || expected.drive != store_.drive() ||
      version.drive != store_.drive()) {
    throw KessaFailure(KessaFailure::kInvalidInput, kChooseVersion);
  }
  const std::vector<NamespaceNode> lineage =
      NamespaceHistory(journal_.database(), store_).lineage(current);
  const auto member = std::find_if(lineage.begin(), lineage.end(), [&](const NamespaceNode& node) {
    return node.entry.inode == version.inode;
  });
  if (member == lineage.end()) throw KessaFailure(KessaFailure::kRefused, kOtherFile);
  const std::vector<NamespaceLink> links = store_.pendingLinks(*member);
  const auto chosen = std::find_if(links.begin(), links.end(), [&](const NamespaceLink& link) {
    return version.head && NamespaceHistory::versionHead(link.id) == *version.head;
  });
  if (chosen == links.end()) throw KessaFailure(KessaFailure::kChanged, kRefresh);
  // The chosen change is included: with pending changes A, B and C and B chosen, A and B are
  // replayed.
  const std::vector<NamespaceLink> replayed(links.begin(), chosen + 1);
  const std::vector<LocalFileVersion> rebuilt =
      NamespaceHistory::historicalEntries(*member, replayed, 1, std::nullopt, stop);
  // Nothing is journaled until the rebuilt entry matches the version the caller chose.
  if (rebuilt.empty() || !rebuilt.back().entry.matchesHistory(version)) {
    throw KessaFailure(KessaFailure::kChanged, kRefresh);
  }

  const std::string folder = NamespaceStore::parentPath(expected.path);
  // In the root the folder part is left empty, so the path starts with one slash, not two.
  const std::string temporary =
      (folder == "/" ? "" : folder) + "/" + kTemporaryPrefix + lowercase(Uuid::random().text());
  store_.parent(temporary);
  if (store_.liveAt(temporary)) throw KessaFailure(KessaFailure::kConflict, kTemporaryInUse);

  // A remote version without a content version cannot be copied by the service: the copy then
  // starts empty, and the size check below refuses it unless the version was rebuilt from empty.
  std::optional<FileEntry> source = member->base ? member->base : member->copySource;
  if (source && !source->head) source.reset();
  NamespaceNode copy{.copySource = source,
                     .entry = FileEntry{.drive = version.drive,
                                        .path = temporary,
                                        .inode = Uuid::random().text(),
                                        .kind = version.kind,
                                        .head = version.head,
                                        .size = source ? source->size : 0,
                                        .modified = version.modified,
                                        .mode = version.mode,
                                        .xattrs = version.xattrs}};
  NamespaceOperations operations(journal_, store_, clock_);
  if (source) {
    operations.append(C::Clone{temporary, source->inode, *source->head}, copy, {});
  } else {
    operations.append(C::Create{temporary, false, std::nullopt}, copy, {});
  }
  // Only writes and truncations are queued again. Other changes, such as a rename or a mode
  // change, are passed over, because the copy has its own temporary path and takes its attributes
  // from the chosen version at the end.
  for (const NamespaceLink& link : replayed) {
    Cancelled::check(stop);
    const MutationRecord row = journal_.record(link.id);
    if (!(row.command == link.command) ||
        static_cast<std::int64_t>(row.payload.size()) != link.payloadCount) {
      throw NamespaceStore::integrityFailure();
    }
    if (row.command.as<C::Restore>()) throw NamespaceStore::integrityFailure();
    row.command.validate(row.payload);
    if (const auto* write = row.command.as<C::Write>()) {
      operations.append(C::Write{temporary, copy.version(), write->offset, std::nullopt}, copy,
                        row.payload);
      // append() leaves the size alone, so it is tracked here. At size 10, four bytes written at
      // offset 8 give 12, while four at offset 2 leave 10.
      copy.entry.size =
          std::max(copy.entry.size, write->offset + static_cast<std::int64_t>(row.payload.size()));
    } else if (const auto* truncate = row.command.as<C::Truncate>()) {
      operations.append(C::Truncate{temporary, copy.version(), truncate->length, std::nullopt},
                        copy, {});
      copy.entry.size = truncate->length;
    }
  }
  if (copy.entry.size != version.size) throw NamespaceStore::integrityFailure();
  // Absent attributes become an empty map, so the command carries an empty set rather than no
  // value.
  const auto attributes =
      json::decode<std::map<std::string, std::string>>(json::parse(version.xattrs.value_or("{}")));
  operations.append(C::Metadata{temporary, copy.version(), version.mode, attributes}, copy, {});
  operations.append(C::SetModified{temporary, copy.version(), version.modified}, copy, {});
  if (version.mode) copy.entry.mode = version.mode;
  if (version.xattrs) copy.entry.xattrs = version.xattrs;
  // Each replayed write stamped the copy with the save time, so the version's own time is put back
  // after them.
  copy.entry.modified = version.modified;
  // The command carries the versions of both the copy and the file it replaces. Its id becomes the
  // old node's barrier, which NamespaceReceipts::commit clears when this rename is settled.
  const Uuid rename = operations.append(
      C::Rename{temporary, copy.version(), expected.path, current.version()}, copy, {});

  // The file leaves first: one live node per path.
  current.deleted = true;
  current.barrier = rename;
  store_.save(current);
  copy.entry.path = expected.path;
  store_.save(copy);
  store_.raiseGeneration();

  journal_.database().query(
      "INSERT INTO fs_restores(id,digest,inode,proof) VALUES(?,?,?,?)",
      {Value::text(idText), Value::text(digest), Value::text(copy.entry.inode),
       Value::text(proofOf(idText, digest, copy.entry.inode))});
  // seq follows insertion order, so the oldest requests drop out first; an id that has dropped out
  // counts as new.
  journal_.database().query(
      "DELETE FROM fs_restores WHERE seq NOT IN (SELECT seq FROM fs_restores ORDER BY seq DESC "
      "LIMIT 100)");
  return copy.entry;
}

}  // namespace kessa
