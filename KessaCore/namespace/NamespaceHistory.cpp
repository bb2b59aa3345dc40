/*
 * Rebuilds the locally saved versions of a file by replaying its pending changes over the uploaded
 * state or copy source they started from. For a page, fileHistory finds the node, gathers through
 * lineage the files it replaced, and ranks the pending changes of all of them by queue sequence.
 * historicalEntries then replays each member far enough to produce its selected versions, which
 * are merged newest first. Replays run oldest first, because each state builds on the one before
 * it.
 */
#include "KessaCore/namespace/NamespaceHistory.h"

#include <algorithm>
#include <map>

#include "KessaCore/journal/JsonWriter.h"
#include "platform/Cancelled.h"

namespace kessa {
namespace {

using C = JournalCommand;
using V = LocalFileVersion;

constexpr std::int64_t kFileMode = 0644;
constexpr std::int64_t kMaximumPayload = 8'388'608;

bool isLocalHead(const std::optional<std::string>& head) {
  return head && head->starts_with("local:");
}

// Applies one change to the working state `state` and returns its label.
const char* apply(const JournalCommand& command, std::int64_t payloadCount, bool hasSource,
                  FileEntry& state) {
  return std::visit(
      [&](const auto& change) -> const char* {
        using Case = std::decay_t<decltype(change)>;
        if constexpr (std::is_same_v<Case, C::Create>) {
          // A created file starts empty, so a creation on a node that has a base or copy source
          // contradicts the node.
          if (change.directory || hasSource) throw NamespaceStore::integrityFailure();
          state.size = 0;
          state.mode = kFileMode;
          state.xattrs = "{}";
          return V::kCreated;
        } else if constexpr (std::is_same_v<Case, C::Clone>) {
          // The replay already began from the copied file's state, so the clone itself changes
          // nothing here.
          return V::kCopied;
        } else if constexpr (std::is_same_v<Case, C::Write>) {
          // The caller has bounded payloadCount from 0 to kMaximumPayload, so neither the
          // subtraction nor the sum below can overflow.
          if (change.offset < 0 || change.offset > C::kMaximumFileBytes - payloadCount) {
            throw NamespaceStore::integrityFailure();
          }
          // A write never shortens the file: with a size of 100, 10 bytes at 50 keep it at 100,
          // and 10 bytes at 95 make it 105.
          state.size = std::max(state.size, change.offset + payloadCount);
          return V::kContentChanged;
        } else if constexpr (std::is_same_v<Case, C::Truncate>) {
          if (change.length < 0 || change.length > C::kMaximumFileBytes) {
            throw NamespaceStore::integrityFailure();
          }
          state.size = change.length;
          return V::kResized;
        } else if constexpr (std::is_same_v<Case, C::Rename>) {
          state.path = change.destination;
          return V::kMoved;
        } else if constexpr (std::is_same_v<Case, C::Delete>) {
          return V::kDeleted;
        } else if constexpr (std::is_same_v<Case, C::Metadata>) {
          if (change.mode) state.mode = *change.mode;
          // Written as the local operation writes it, so the text equals the node's own.
          if (change.xattrs) state.xattrs = JsonWriter::write(Json(*change.xattrs));
          return V::kDetailsChanged;
        } else if constexpr (std::is_same_v<Case, C::SetModified>) {
          state.modified = change.value;
          return V::kDateChanged;
        } else {
          // A restore is never made against a node's pending list.
          throw NamespaceStore::integrityFailure();
        }
      },
      command.operation());
}

// The modification time carried by a change of content. For other changes the replay keeps the
// time it has, except that SetModified sets its own in apply().
std::optional<double> savedTime(const JournalCommand& command) {
  if (const auto* create = command.as<C::Create>()) return create->modified;
  if (const auto* write = command.as<C::Write>()) return write->modified;
  if (const auto* truncate = command.as<C::Truncate>()) return truncate->modified;
  return std::nullopt;
}

}  // namespace

// The answer when there are no local changes to tell of: current and uploaded are the same, and
// the page is empty.
LocalFileHistory NamespaceHistory::uploadedOnly(const FileEntry& entry) {
  return LocalFileHistory{.current = entry, .uploaded = entry};
}

// Returns the node itself first, then the files it replaced, then the files those replaced, and so
// on.
std::vector<NamespaceNode> NamespaceHistory::lineage(const NamespaceNode& node) {
  std::vector<NamespaceNode> members{node};
  std::set<std::string> seen{node.entry.inode};
  // `members` is both result and work list. It is walked by index because push_back may move its
  // elements.
  for (std::size_t index = 0; index < members.size(); ++index) {
    const std::vector<NamespaceLink> links = store_.links(members[index].entry.inode);
    for (const NamespaceLink& link : links) {
      if (!link.command.as<C::Rename>()) continue;
      for (NamespaceNode replaced : store_.barredBy(link.id)) {
        // Of the nodes barred by a rename, only deleted files count as replaced; live nodes and
        // folders are passed over.
        if (!replaced.deleted || replaced.entry.isDirectory()) continue;
        // Keeps a file reached along two ways from being listed twice, and ends the walk if
        // replacements form a circle.
        if (!seen.insert(replaced.entry.inode).second) continue;
        // Checked before adding, so the list, the node itself included, never exceeds the limit.
        if (members.size() >= kMaximumLineage) {
          throw KessaFailure(KessaFailure::kTooLarge, kTooManyReplacements);
        }
        members.push_back(std::move(replaced));
      }
    }
  }
  return members;
}

std::vector<LocalFileVersion> NamespaceHistory::historicalEntries(
    const NamespaceNode& node, const std::vector<NamespaceLink>& pending, std::size_t limit,
    const std::optional<std::set<Uuid>>& selecting, std::stop_token stop) {
  // The uploaded base wins over the copy source when a node has both.
  const std::optional<FileEntry>& source = node.base ? node.base : node.copySource;
  FileEntry state = node.entry;
  if (source) {
    state = *source;
    // The source may carry another inode, but the versions belong to this node.
    state.inode = node.entry.inode;
  } else {
    state.size = 0;
    state.mode = kFileMode;
    state.xattrs = "{}";
  }
  std::vector<LocalFileVersion> versions;
  // Each change is replayed even when it is not emitted, because later versions depend on its
  // effect.
  for (std::size_t index = 0; index < pending.size(); ++index) {
    Cancelled::check(stop);
    const NamespaceLink& link = pending[index];
    if (link.payloadCount < 0 || link.payloadCount > kMaximumPayload) {
      throw NamespaceStore::integrityFailure();
    }
    // Path and time are set before apply(), which then puts a rename's destination or an explicit
    // date over them.
    state.path = link.command.path();
    state.head = versionHead(link.id);
    if (const auto saved = savedTime(link.command)) state.modified = *saved;
    const char* label = apply(link.command, link.payloadCount, source.has_value(), state);
    // With a selection the limit is ignored. Otherwise the last `limit` changes are emitted: of 5
    // with a limit of 2, those at index 3 and 4. The min keeps a huge limit from overflowing the
    // sum.
    const bool emit = selecting ? selecting->contains(link.id)
                                : index + std::min(limit, pending.size()) >= pending.size();
    if (emit) versions.push_back(LocalFileVersion{.entry = state, .operation = label});
  }
  return versions;
}

LocalFileHistory NamespaceHistory::fileHistory(const FileEntry& entry,
                                               const std::optional<std::string>& before,
                                               std::stop_token stop) {
  // The entry may name the file by its local inode or by the one the service knows, so both are
  // tried.
  std::optional<NamespaceNode> found = store_.byInode(entry.inode);
  if (!found) found = store_.byRemoteInode(entry.inode);
  if (!found) {
    // Without a node, a cursor has nothing to continue from and a local head names nothing that
    // exists; only an uploaded entry can still be answered.
    if (before) throw KessaFailure(KessaFailure::kChanged, kRefresh);
    if (isLocalHead(entry.head)) throw KessaFailure(KessaFailure::kNotFound, kNotFound);
    return uploadedOnly(entry);
  }
  const NamespaceNode& node = *found;
  if (node.entry.isDirectory()) throw KessaFailure(KessaFailure::kInvalidInput, kChooseFile);
  // The remote file under a clean deleted node has no local history of its own.
  if (node.deleted && !node.dirty() && node.base && node.base->inode == entry.inode && entry.head &&
      !isLocalHead(entry.head)) {
    if (before) throw KessaFailure(KessaFailure::kChanged, kRefresh);
    return uploadedOnly(entry);
  }

  // Queue position of each uncommitted change. A row that cannot be read is left out here, and a
  // link that needs it fails below.
  std::map<Uuid, std::int64_t> pendingOrder;
  for (const JournalRow& row :
       database_.query("SELECT id,seq FROM mutations WHERE state!='committed'")) {
    const std::string* id = row.at("id").ifText();
    const std::int64_t* seq = row.at("seq").ifInteger();
    const std::optional<Uuid> parsed = id ? Uuid::parse(*id) : std::nullopt;
    if (parsed && seq) pendingOrder.emplace(*parsed, *seq);
  }

  // Kept in lineage order, so the first group is the file itself.
  struct Group {
    NamespaceNode member;
    std::vector<NamespaceLink> links;
  };
  struct Candidate {
    Uuid id;
    std::int64_t seq;
  };
  std::vector<Group> groups;
  std::vector<Candidate> candidates;
  const std::vector<NamespaceNode> members = lineage(node);
  for (const NamespaceNode& member : members) {
    std::vector<NamespaceLink> links = store_.pendingLinks(member);
    for (const NamespaceLink& link : links) {
      const auto order = pendingOrder.find(link.id);
      if (order == pendingOrder.end()) throw NamespaceStore::integrityFailure();
      candidates.push_back(Candidate{link.id, order->second});
    }
    groups.push_back(Group{member, std::move(links)});
  }

  if (before) {
    // The cursor's change may have left the queue since the last page; the reader must then begin
    // again.
    const auto cursor = std::find_if(candidates.begin(), candidates.end(),
                                     [&](const auto& c) { return versionHead(c.id) == *before; });
    if (cursor == candidates.end()) throw KessaFailure(KessaFailure::kChanged, kRefresh);
    const std::int64_t limit = cursor->seq;
    // Cuts by sequence across all members and drops the cursor itself: of 9, 7, 5 and 4, a cursor
    // at 7 leaves 5 and 4.
    std::erase_if(candidates, [&](const Candidate& c) { return c.seq >= limit; });
  }
  // Mixes the members' changes into one newest-first order, so a page can span several files.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.seq > b.seq; });
  const std::size_t selected = std::min(kPageSize, candidates.size());
  std::set<Uuid> selection;
  std::map<std::string, std::size_t> rank;  // by version head; 0 is the newest
  for (std::size_t index = 0; index < selected; ++index) {
    selection.insert(candidates[index].id);
    rank.emplace(versionHead(candidates[index].id), index);
  }

  LocalFileHistory history{.current = node.entry,
                           .uploaded = node.base,
                           .hasPendingChanges = node.dirty(),
                           .hasEarlierChanges = candidates.size() > kPageSize};
  for (const Group& group : groups) {
    // Searches from the end for the newest selected change, since replaying beyond it would
    // produce nothing for this page.
    const auto last =
        std::find_if(group.links.rbegin(), group.links.rend(),
                     [&](const NamespaceLink& link) { return selection.contains(link.id); });
    if (last == group.links.rend()) continue;
    // base() of a reverse iterator points one past its element, so the found change is included:
    // if the second of three links is found, the first two are replayed.
    const std::vector<NamespaceLink> upTo(group.links.begin(), last.base());
    for (LocalFileVersion& version :
         historicalEntries(group.member, upTo, kPageSize, selection, stop)) {
      history.changes.push_back(std::move(version));
    }
  }
  // Each selected change must yield exactly one version; a change listed by two members, for
  // instance, would yield two.
  if (history.changes.size() != selection.size()) throw NamespaceStore::integrityFailure();
  // The groups were appended one after another, oldest first within each, so the page order has to
  // be restored.
  std::stable_sort(history.changes.begin(), history.changes.end(),
                   [&](const LocalFileVersion& a, const LocalFileVersion& b) {
                     return rank.at(a.id()) < rank.at(b.id());
                   });
  // Starts at 1 because the file's own base is already in `uploaded`; replaced files that were
  // never uploaded have no base and are left out.
  for (std::size_t index = 1; index < groups.size(); ++index) {
    if (groups[index].member.base) history.uploadedAncestors.push_back(*groups[index].member.base);
  }
  return history;
}

}  // namespace kessa
