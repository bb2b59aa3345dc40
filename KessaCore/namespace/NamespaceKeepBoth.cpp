/*
 * Turns the local side of a conflict group into fresh queue entries at new paths, and separately
 * merges a folder listing such a group still lacks. keepBoth recomputes the plan, checks the files
 * against it, remembers each member's cloud version and edits, removes the group from the queue,
 * merges the cloud entries, then hands one recovery file at a time to enqueueCopy. The journal
 * copy from openOriginal switches enqueueCopy from queuing whole files to replaying edits. Checks
 * and writes are interleaved, so a throw can leave partial work that the caller's rollback must
 * undo.
 */
#include "KessaCore/namespace/NamespaceKeepBoth.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <set>
#include <span>
#include <system_error>

#include "KessaCore/journal/JournalInspector.h"
#include "KessaCore/journal/JournalTransaction.h"
#include "KessaCore/journal/MutationJournal.h"
#include "KessaCore/namespace/NamespaceConflictPlan.h"
#include "KessaCore/namespace/NamespaceMerge.h"
#include "KessaCore/namespace/NamespaceOperations.h"
#include "platform/Cancelled.h"
#include "platform/Sha256.h"
#include "platform/UnicodeText.h"
#include "platform/UniqueFd.h"

namespace kessa {
namespace {

using C = JournalCommand;
using Value = JournalValue;

constexpr std::size_t kChunkBytes = NamespaceConflictPlan::kCopyChunkBytes;

// Fills `into` from the file position of `fd` through `files`; short only at the end of the file.
std::size_t readChunk(FileSystem& files, int fd, std::span<std::uint8_t> into) {
  // One read may return fewer bytes than asked, so the loop goes on until the chunk is full or a
  // read returns 0.
  std::size_t total = 0;
  while (total < into.size()) {
    const std::size_t count = files.read(fd, into.subspan(total), -1);
    if (count == 0) break;
    total += count;
  }
  return total;
}

// Selects the changes to file content. The group's other changes are not replayed: a copy has its
// own path, and takes mode and attributes from the recovery file's entry.
bool isEdit(const NamespaceLink& link) {
  return link.command.as<C::Write>() || link.command.as<C::Truncate>();
}

// Empty when the change has no row or its seq is not an integer; completeDirectory then ranks it
// as -1.
std::optional<std::int64_t> seqOf(JournalDatabase& database, const Uuid& id) {
  const auto rows =
      database.query("SELECT seq FROM mutations WHERE id=?", {Value::text(id.text())});
  if (rows.empty()) return std::nullopt;
  const auto found = rows.front().find("seq");
  if (found == rows.front().end() || !found->second.ifInteger()) return std::nullopt;
  return *found->second.ifInteger();
}

std::map<std::string, std::string> decodedXattrs(const std::optional<std::string>& text) {
  return json::decode<std::map<std::string, std::string>>(json::parse(text.value_or("{}")));
}

}  // namespace

std::unique_ptr<JournalDatabase> NamespaceKeepBoth::openOriginal(
    HeldJournal& journal, const std::filesystem::path& folder) {
  std::unique_ptr<JournalDatabase> copy = JournalDatabase::openReader(folder);
  // `identity` points into `rows`, so `rows` has to stay alive until the validation below has run.
  const auto rows =
      journal.database().query("SELECT value FROM journal_identity WHERE key='identity'");
  const std::string* identity = nullptr;
  if (!rows.empty()) {
    const auto found = rows.front().find("value");
    if (found != rows.front().end()) identity = found->second.ifText();
  }
  if (!identity) throw NamespaceStore::integrityFailure();
  JournalTransaction::run(*copy, JournalTransaction::Mode::deferred, [&] {
    JournalInspector::validateIdentity(*copy, *identity, journal.drive());
  });
  return copy;
}

std::vector<FileEntry> NamespaceKeepBoth::keepBoth(const Uuid& id, const JournalConflictPlan& plan,
                                                   const std::vector<JournalRecoveryFile>& files,
                                                   const std::vector<FileEntry>& cloudEntries,
                                                   JournalDatabase* original,
                                                   std::stop_token stop) {
  using Source = NamespaceConflictPlan::CopySource;
  // Planning again inside the transaction catches changes made since the caller got its plan. The
  // copy source has to match the mode that `original` selects, or the two plans would not be
  // comparable.
  const JournalConflictPlan current =
      NamespaceConflictPlan(journal_, store_, clock_)
          .plan(id, original ? Source::journalCopy : Source::recoveryFiles);
  if (!(current == plan)) throw KessaFailure(KessaFailure::kChanged, kPlanChanged);

  const std::vector<JournalConflictPlan::Member> planFiles = plan.files();
  if (files.size() != planFiles.size()) throw NamespaceStore::integrityFailure();
  for (std::size_t index = 0; index < files.size(); ++index) {
    if (!(files[index].entry == planFiles[index].entry)) throw NamespaceStore::integrityFailure();
  }
  std::set<std::string> uploadInodes;
  for (const auto& member : plan.uploads()) uploadInodes.insert(member.entry.inode);
  std::set<std::string> destinedInodes;
  std::set<std::string> destinations;
  std::set<std::string> folderDestinations;
  for (const JournalRecoveryFile& file : files) {
    if (!file.destination) continue;
    destinedInodes.insert(file.entry.inode);
    destinations.insert(*file.destination);
    if (file.entry.isDirectory()) folderDestinations.insert(*file.destination);
  }
  // The first test refuses an upload without a destination and a destination for a file that is
  // not uploaded. The second refuses shared destinations: two uploads both sent to "/a copy" give
  // 2 inodes but 1 destination.
  if (destinedInodes != uploadInodes || destinations.size() != uploadInodes.size()) {
    throw NamespaceStore::integrityFailure();
  }
  if (!plan.unloadedDirectories().empty()) {
    throw KessaFailure(KessaFailure::kConflict, kLoadFolderFirst);
  }

  // Taken before the group's changes go, which takes their links along.
  std::map<std::string, std::optional<FileEntry>> cloudVersions;
  std::map<std::string, std::vector<NamespaceLink>> edits;
  for (const JournalRecoveryFile& file : files) {
    const NamespaceNode node = store_.require(file.entry.inode, true);
    // A node that began as a clone may have no base, so its copy source stands in. With neither,
    // the file started empty on this device and its copy begins with a Create.
    cloudVersions[file.entry.inode] = node.base ? node.base : node.copySource;
    std::vector<NamespaceLink>& nodeEdits = edits[file.entry.inode];
    for (NamespaceLink& link : store_.links(file.entry.inode)) {
      if (isEdit(link)) nodeEdits.push_back(std::move(link));
    }
    if (!file.destination) continue;
    const std::string& destination = *file.destination;
    // This command is never queued; it is built to run path validation on the destination before
    // anything is deleted.
    C(C::Create{destination, file.entry.isDirectory(), std::nullopt}).validate({});
    // A parent that is itself one of the new folders does not exist yet, so looking it up now
    // would fail. With copies going to "/A" and "/A/b.txt", just the parent of "/A" is looked up.
    if (!folderDestinations.contains(NamespaceStore::parentPath(destination))) {
      store_.parent(destination);
    }
    if (store_.liveAt(destination)) throw KessaFailure(KessaFailure::kConflict, kNameTaken);
  }

  for (const Uuid& mutation : plan.mutations) {
    store_.deleteLink(mutation);
    journal_.database().query("DELETE FROM mutations WHERE id=?", {Value::text(mutation.text())});
  }
  // `last` and `barrier` may name changes deleted just above, so both are cleared. Marked deleted,
  // a member no longer counts as the live node at its path, which leaves the name free for the
  // cloud entry merged next.
  for (const JournalConflictPlan::Member& member : plan.members) {
    NamespaceNode node = store_.require(member.entry.inode, true);
    node.last.reset();
    node.barrier.reset();
    node.deleted = true;
    store_.save(node);
  }
  NamespaceMerge(store_, clock_)
      .rememberEntries(cloudEntries, std::nullopt, std::nullopt, std::nullopt);

  // A folder's copy is queued before the copies inside it.
  std::vector<const JournalRecoveryFile*> order;
  // Files without a destination count as length 0 and are checked first. A folder's path is a
  // shorter prefix of what it holds: "/A" has 2 characters and "/A/b.txt" has 8. Equal lengths
  // keep the plan's order.
  for (const JournalRecoveryFile& file : files) order.push_back(&file);
  std::stable_sort(order.begin(), order.end(), [](const auto* first, const auto* second) {
    const auto length = [](const JournalRecoveryFile* file) {
      return file->destination ? UnicodeText::graphemeCount(*file->destination) : 0;
    };
    return length(first) < length(second);
  });
  std::vector<FileEntry> copies;
  for (const JournalRecoveryFile* file : order) {
    auto copy = enqueueCopy(*file, cloudVersions[file->entry.inode], edits[file->entry.inode],
                            original, stop);
    if (copy) copies.push_back(std::move(*copy));
  }
  store_.raiseGeneration();
  return copies;
}

// Queues the Create or Clone first, then verifies the recovery file, then finishes the content.
// Without `original`, each chunk is queued as it is hashed, before the checksum is known; with it,
// the recovery file is read just for verification and the content comes from the replayed edits.
std::optional<FileEntry> NamespaceKeepBoth::enqueueCopy(const JournalRecoveryFile& file,
                                                        const std::optional<FileEntry>& source,
                                                        const std::vector<NamespaceLink>& edits,
                                                        JournalDatabase* original,
                                                        std::stop_token stop) {
  const bool folder = file.entry.isDirectory();
  NamespaceOperations operations(journal_, store_, clock_);
  std::optional<NamespaceNode> node;
  // A clone source is used just when edits will be replayed on it. Otherwise the copy starts at
  // size 0, because the chunks rewrite the file from offset 0.
  if (file.destination) {
    const std::optional<FileEntry> cloneSource =
        original && !folder ? source : std::optional<FileEntry>();
    node = NamespaceNode{
        .copySource = cloneSource,
        .entry = FileEntry{.drive = file.entry.drive,
                           .path = *file.destination,
                           .inode = Uuid::random().text(),
                           .kind = file.entry.kind,
                           .head = file.entry.head,
                           .size = cloneSource ? cloneSource->size : 0,
                           .modified = file.entry.modified,
                           .mode = file.entry.mode,
                           .xattrs = file.entry.xattrs},
        .listed = folder,
    };
    if (cloneSource && cloneSource->head) {
      operations.append(C::Clone{*file.destination, cloneSource->inode, *cloneSource->head}, *node,
                        {});
    } else {
      operations.append(C::Create{*file.destination, folder, std::nullopt}, *node, {});
    }
  }

  UniqueFd descriptor;
  try {
    // O_NOFOLLOW makes the open fail if the last path component is a symbolic link, so the bytes
    // never come from a link's target.
    descriptor = files_.open(file.source, O_RDONLY | O_NOFOLLOW, 0);
  } catch (const std::system_error&) {
    throw KessaFailure(KessaFailure::kInvalidData, kCannotOpen);
  }
  FileFacts facts;
  try {
    // Asking the open descriptor rather than the path ties these facts to the very file read
    // below.
    facts = files_.stat(descriptor.get());
  } catch (const std::system_error&) {
    throw NamespaceStore::integrityFailure();
  }
  if (folder) {
    if (facts.kind != FileKind::directory || !file.checksum.empty()) {
      throw NamespaceStore::integrityFailure();
    }
  } else {
    if (facts.kind != FileKind::regular || facts.size != file.entry.size) {
      throw NamespaceStore::integrityFailure();
    }
    Sha256 digest;
    Bytes chunk(kChunkBytes);
    std::int64_t total = 0;
    for (;;) {
      const std::size_t count = readChunk(files_, descriptor.get(), chunk);
      if (count == 0) break;
      Cancelled::check(stop);
      const ByteView bytes(chunk.data(), count);
      // The file can grow after the stat. With a recorded size of 10 and 8 bytes read, a further 4
      // would make 12, so this throws before they are queued.
      if (total + static_cast<std::int64_t>(count) > file.entry.size) {
        throw NamespaceStore::integrityFailure();
      }
      // The version is asked for again at each append instead of being kept, since the previous
      // append may have moved it on.
      if (!original && node) {
        operations.append(C::Write{node->entry.path, node->version(), total, std::nullopt}, *node,
                          bytes);
        node->entry.size = total + static_cast<std::int64_t>(count);
      }
      digest.update(bytes);
      total += static_cast<std::int64_t>(count);
    }
    // The total catches a file that became shorter, the digest one changed at the same size. An
    // empty file skips the loop and must match the digest of no bytes.
    if (total != file.entry.size || digest.finishHex() != file.checksum) {
      throw KessaFailure(KessaFailure::kInvalidData, kFileChanged);
    }
  }
  // A file without a destination ends here, but a failed check above has already stopped the whole
  // recovery.
  if (!node) return std::nullopt;

  if (original) {
    // Follows the size the edits produce. From a clone of 100 bytes, writing 20 at offset 90 gives
    // 110, truncating to 40 gives 40, and writing 5 at offset 10 leaves 40. The result must equal
    // the recovery file's size.
    std::int64_t size = node->entry.size;
    for (const NamespaceLink& edit : edits) {
      const auto rows =
          original->query("SELECT * FROM mutations WHERE id=?", {Value::text(edit.id.text())});
      if (rows.empty()) throw NamespaceStore::integrityFailure();
      const MutationRecord record =
          MutationJournal::decodeRecord(rows.front(), edit.id, original->directory());
      // The row must hold the same command and payload length as the link remembered from the live
      // journal, or the replay would build different content.
      if (!(record.command == edit.command) ||
          static_cast<std::int64_t>(record.payload.size()) != edit.payloadCount) {
        throw NamespaceStore::integrityFailure();
      }
      if (const auto* write = record.command.as<C::Write>()) {
        // Offset and payload are kept, while path and version are those of the new copy.
        operations.append(C::Write{node->entry.path, node->version(), write->offset, std::nullopt},
                          *node, record.payload);
        size = std::max(size, write->offset + static_cast<std::int64_t>(record.payload.size()));
      } else if (const auto* truncate = record.command.as<C::Truncate>()) {
        operations.append(
            C::Truncate{node->entry.path, node->version(), truncate->length, std::nullopt}, *node,
            {});
        size = truncate->length;
      } else {
        throw NamespaceStore::integrityFailure();
      }
    }
    node->entry.size = size;
    // The service may report a size for a folder; a folder's copy starts empty whatever it says.
    if (!folder && node->entry.size != file.entry.size) throw NamespaceStore::integrityFailure();
  }

  // The commands above pass neither mode nor attributes, so this one sets both, for folders too.
  operations.append(C::Metadata{node->entry.path, node->version(), file.entry.mode,
                                decodedXattrs(file.entry.xattrs)},
                    *node, {});
  store_.save(*node);
  return node->entry;
}

void NamespaceKeepBoth::completeDirectory(const FileEntry& directory,
                                          const JournalDirectorySnapshot& snapshot) {
  NamespaceNode folder = store_.require(directory.inode, false);
  const std::string& drive = store_.drive();
  // The folder's local entry must be current, while the listing is matched by the inode of its
  // base, since local and remote inodes can differ.
  bool fits = folder.entry == directory && directory.isDirectory() && folder.base &&
              folder.base->inode == snapshot.directory.inode && snapshot.directory.drive == drive &&
              snapshot.directory.isDirectory();
  std::set<std::string> paths;
  std::set<std::string> inodes;
  for (const FileEntry& entry : snapshot.entries) {
    // insert() reports false for a value already present, which is how a repeated path or inode is
    // found. Parents are compared with the remote folder path, as the children still carry remote
    // paths.
    fits = fits && paths.insert(entry.path).second && inodes.insert(entry.inode).second &&
           entry.drive == drive &&
           NamespaceStore::parentPath(entry.path) == snapshot.directory.path;
  }
  if (!fits) throw NamespaceStore::integrityFailure();
  if (folder.listed) return;

  // Children brought in wait for the folder's pending move that was queued last.
  std::optional<Uuid> barrier;
  std::int64_t barrierSeq = -1;
  std::vector<Uuid> candidates;
  for (const NamespaceLink& link : store_.links(folder.entry.inode)) {
    if (link.command.as<C::Rename>()) candidates.push_back(link.id);
  }
  if (folder.barrier) candidates.push_back(*folder.barrier);
  // The highest seq wins: among 5, 9 and a change without a row (-1), 9 is chosen. The first
  // candidate is taken whatever its seq.
  for (const Uuid& candidate : candidates) {
    const std::int64_t seq = seqOf(journal_.database(), candidate).value_or(-1);
    if (!barrier || seq > barrierSeq) {
      barrier = candidate;
      barrierSeq = seq;
    }
  }

  // The root becomes an empty prefix, so its children get "/name" rather than "//name".
  const std::string base = directory.path == "/" ? "" : directory.path;
  NamespaceMerge merge(store_, clock_);
  for (const FileEntry& entry : snapshot.entries) {
    C(C::Create{entry.path, entry.isDirectory(), std::nullopt}).validate({});
    if (entry.inode.empty() || (entry.kind != "file" && entry.kind != "directory") ||
        entry.size < 0 || !std::isfinite(entry.modified)) {
      throw NamespaceStore::integrityFailure();
    }
    FileEntry local = entry;
    // The child is placed under the folder's local path. If remote "/a" is "/b" here, "/a/x" is
    // entered as "/b/x", while the node's base keeps "/a/x".
    local.path = base + "/" + entry.name();
    auto known = store_.byRemoteInode(entry.inode);
    if (!known) {
      if (store_.liveAt(local.path)) continue;
      store_.save(NamespaceNode{.base = entry, .entry = local, .barrier = barrier});
      continue;
    }
    NamespaceNode& node = *known;
    if (store_.isProtected(node)) continue;
    if (!node.deleted && node.entry.path == local.path) continue;
    // Another live node keeps the path, and this child is left as it was.
    const auto occupant = store_.liveAt(local.path);
    if (occupant && occupant->entry.inode != node.entry.inode) continue;
    // Has to run before node.entry is replaced, because the old path is read from it.
    if (node.entry.isDirectory()) {
      merge.moveRememberedChildren(node.entry.path, local.path, clock_.wallSeconds());
    }
    // The node keeps its local inode, so its identity here survives the new path and base.
    local.inode = node.entry.inode;
    node.entry = local;
    node.base = entry;
    node.deleted = false;
    node.barrier = barrier;
    store_.save(node);
  }
  // Set after the last child, since a listed folder makes later calls return before merging
  // anything.
  folder.listed = true;
  store_.save(folder);
  store_.raiseGeneration();
}

}  // namespace kessa
