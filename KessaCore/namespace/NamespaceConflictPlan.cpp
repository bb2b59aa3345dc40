/*
 * Starts from the blocked head of the queue and finds the nodes that must be recovered with it. It
 * loads nodes and their pending links, checks them against the queue rows, joins inodes by shared
 * path, barrier, dependency and pending parent folder, and walks that graph from the blocked
 * inode. The group found becomes the plan's members, mutations and paths, and the last step weighs
 * the copies against the queue's quotas. A failed check throws before any plan is returned.
 */
#include "KessaCore/namespace/NamespaceConflictPlan.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "KessaCore/namespace/NamespaceReceipts.h"

namespace kessa {
namespace {

using C = JournalCommand;
using Value = JournalValue;

// The text of `column`, or none.
const std::string* textCell(const JournalRow& row, const char* column) {
  const auto found = row.find(column);
  return found == row.end() ? nullptr : found->second.ifText();
}

const std::int64_t* integerCell(const JournalRow& row, const char* column) {
  const auto found = row.find(column);
  return found == row.end() ? nullptr : found->second.ifInteger();
}

bool isStructural(const C& command) {
  return command.as<C::Create>() || command.as<C::Rename>() || command.as<C::Delete>();
}

// The changes that a copy made from the journal queues again, so the room check counts just these
// links.
bool isEdit(const C& command) { return command.as<C::Write>() || command.as<C::Truncate>(); }

// One loaded node with what the plan learns about it.
struct Loaded {
  NamespaceNode node;
  std::vector<NamespaceLink> links = {};
  std::vector<std::string> paths = {};  // each once
};

// Gathers where the node is, where its base lies and both ends of its pending renames, so a file
// moved from /a to /b claims both. Sorting comes first because std::unique drops only adjacent
// duplicates.
std::vector<std::string> pathsOf(const NamespaceNode& node,
                                 const std::vector<NamespaceLink>& links) {
  std::vector<std::string> paths{node.entry.path};
  if (node.base) paths.push_back(node.base->path);
  for (const NamespaceLink& link : links) {
    paths.push_back(link.command.path());
    if (const auto* rename = link.command.as<C::Rename>()) paths.push_back(rename->destination);
  }
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

// The undirected graph of inodes that must be recovered together.
class LinkGraph {
 public:
  // Stored in both directions, so that the walk finds the pair from whichever side it reaches
  // first.
  void join(const std::string& first, const std::string& second) {
    if (first == second) return;
    neighbours_[first].insert(second);
    neighbours_[second].insert(first);
  }
  // An inode that was never joined gets an empty set here instead of a failure, which is why this
  // is not const.
  const std::set<std::string>& neighbours(const std::string& inode) { return neighbours_[inode]; }

 private:
  std::map<std::string, std::set<std::string>> neighbours_;
};

}  // namespace

JournalConflictPlan NamespaceConflictPlan::plan(const Uuid& id, CopySource source) {
  if (journal_.replaying()) throw KessaFailure(KessaFailure::kConflict, kUploadInFlight);
  JournalDatabase& database = journal_.database();

  const auto heads = database.query(
      "SELECT id,state,error FROM mutations WHERE state!='committed' ORDER BY seq "
      "LIMIT 1");
  const auto notWaiting = [] { return KessaFailure(KessaFailure::kConflict, kNotWaiting); };
  if (heads.empty()) throw notWaiting();
  const std::string* headId = textCell(heads.front(), "id");
  const std::string* state = textCell(heads.front(), "state");
  const std::int64_t* error = integerCell(heads.front(), "error");
  // A missing cell or one of another type counts as not waiting, the same as a wrong id, state or
  // error code.
  if (!headId || *headId != id.text() || !state || *state != "blocked" || !error ||
      (*error != KessaFailure::kConflict && *error != KessaFailure::kChanged)) {
    throw notWaiting();
  }
  const std::string blockedInode =
      NamespaceReceipts(journal_, store_, clock_).activityEntry(id).inode;

  // Load order is the order of the rows; every later walk keeps it.
  std::vector<Loaded> loaded;
  // Positions rather than pointers, because `loaded` may move its elements while it grows.
  std::map<std::string, std::size_t> byInode;
  // Leaves out only nodes that are both deleted and clean.
  for (const JournalRow& row :
       database.query("SELECT * FROM fs_nodes WHERE dirty=1 OR deleted=0")) {
    NamespaceNode node = store_.node(row);
    byInode.emplace(node.entry.inode, loaded.size());
    loaded.push_back(Loaded{.node = std::move(node)});
  }

  // Maps each pending change to the inode of the node that lists it. A change listed twice, by one
  // node or by two, fails the emplace and is an integrity failure.
  std::map<Uuid, std::string> owner;
  for (Loaded& item : loaded) {
    item.links = store_.pendingLinks(item.node);
    item.paths = pathsOf(item.node, item.links);
    for (const NamespaceLink& link : item.links) {
      if (!owner.emplace(link.id, item.node.entry.inode).second) {
        throw NamespaceStore::integrityFailure();
      }
    }
  }

  std::vector<Uuid> pending;
  for (const JournalRow& row :
       database.query("SELECT id FROM mutations WHERE state!='committed' ORDER BY seq")) {
    const std::string* text = textCell(row, "id");
    const auto parsed = text ? Uuid::parse(*text) : std::nullopt;
    // A queued change that no loaded node lists cannot be assigned to a group, so the plan stops
    // here.
    if (!parsed || !owner.contains(*parsed)) throw NamespaceStore::integrityFailure();
    pending.push_back(*parsed);
  }
  // Each pending row has an owner and ids are unique on both sides, so equal counts mean equal
  // sets.
  if (std::set<Uuid>(pending.begin(), pending.end()).size() != owner.size()) {
    throw NamespaceStore::integrityFailure();
  }
  const auto blockedOwner = owner.find(id);
  if (blockedOwner == owner.end() || blockedOwner->second != blockedInode) {
    throw NamespaceStore::integrityFailure();
  }

  LinkGraph graph;
  // The first node seen with a path stands for it, and later ones are joined to that node. Three
  // nodes on one path thus get two joins, which is enough to connect them all.
  std::map<std::string, std::string> pathOwner;
  std::map<std::string, std::string> structural;
  for (const Loaded& item : loaded) {
    const std::string& inode = item.node.entry.inode;
    const bool isStructuralFolder =
        item.node.entry.isDirectory() &&
        std::any_of(item.links.begin(), item.links.end(),
                    [](const NamespaceLink& link) { return isStructural(link.command); });
    for (const std::string& path : item.paths) {
      const auto [found, added] = pathOwner.emplace(path, inode);
      if (!added) graph.join(inode, found->second);
      // A later folder may overwrite an earlier one at the same path without losing a link,
      // because the line above has already joined the two.
      if (isStructuralFolder) structural[path] = inode;
    }
    // A barrier must name a change that is still pending; its owner then belongs to the same
    // group.
    if (item.node.barrier) {
      const auto barrier = owner.find(*item.node.barrier);
      if (barrier == owner.end()) throw NamespaceStore::integrityFailure();
      graph.join(inode, barrier->second);
    }
    for (const NamespaceLink& link : item.links) {
      // A dependency without an owner is not among the uncommitted changes, so it links nothing.
      for (const Uuid& dependency : link.command.dependencies()) {
        const auto found = owner.find(dependency);
        if (found != owner.end()) graph.join(inode, found->second);
      }
    }
  }
  // A node goes with every folder above it whose own existence or place is still pending.
  for (const Loaded& item : loaded) {
    // Needs a pass of its own, since `structural` is complete only after the loop above: a folder
    // may be loaded after its contents. For /a/b/c it looks up /a/b, /a and then the root, where
    // it stops.
    for (const std::string& path : item.paths) {
      for (std::string above = NamespaceStore::parentPath(path); !above.empty();
           above = NamespaceStore::parentPath(above)) {
        const auto folder = structural.find(above);
        if (folder != structural.end()) graph.join(item.node.entry.inode, folder->second);
        if (above == "/") break;
      }
    }
  }

  // Collects what the blocked inode reaches through the graph, and for each folder reached also
  // the loaded nodes that now lie beneath it, even those with no pending change.
  std::set<std::string> group{blockedInode};
  std::vector<std::string> stack{blockedInode};
  while (!stack.empty()) {
    const std::string inode = stack.back();
    stack.pop_back();
    std::vector<std::string> candidates(graph.neighbours(inode).begin(),
                                        graph.neighbours(inode).end());
    const NamespaceNode& node = loaded[byInode.at(inode)].node;
    if (node.entry.isDirectory()) {
      // The trailing slash keeps /ab from counting as content of /a.
      const std::string prefix = node.entry.path == "/" ? "/" : node.entry.path + "/";
      for (const Loaded& other : loaded) {
        if (other.node.entry.path.starts_with(prefix)) candidates.push_back(other.node.entry.inode);
      }
    }
    for (const std::string& candidate : candidates) {
      // Marking an inode before stacking it means it is handled once, so cycles in the graph end.
      if (group.insert(candidate).second) stack.push_back(candidate);
    }
  }

  JournalConflictPlan result;
  std::set<std::string> paths;
  std::int64_t plannedPayload = 0;
  for (const Loaded& item : loaded) {
    if (!group.contains(item.node.entry.inode)) continue;
    for (const NamespaceLink& link : item.links) {
      // The stored record must repeat the link's command and payload length, since the byte count
      // below relies on the link.
      const MutationRecord record = journal_.record(link.id);
      if (!(record.command == link.command) ||
          static_cast<std::int64_t>(record.payload.size()) != link.payloadCount) {
        throw NamespaceStore::integrityFailure();
      }
      record.command.validate(record.payload);
      plannedPayload += link.payloadCount;
    }
    result.members.push_back(JournalConflictPlan::Member{.entry = item.node.entry,
                                                         .deleted = item.node.deleted,
                                                         .changed = !item.links.empty(),
                                                         .listed = item.node.listed});
    paths.insert(item.paths.begin(), item.paths.end());
  }
  // Live members come before deleted ones, then by path; the inode settles equal paths.
  std::stable_sort(
      result.members.begin(), result.members.end(),
      [](const JournalConflictPlan::Member& first, const JournalConflictPlan::Member& second) {
        return std::tie(first.deleted, first.entry.path, first.entry.inode) <
               std::tie(second.deleted, second.entry.path, second.entry.inode);
      });
  // Walking `pending` keeps the dropped changes in queue order, and the checks above guarantee
  // that at() finds an owner.
  for (const Uuid& mutation : pending) {
    if (group.contains(owner.at(mutation))) result.mutations.push_back(mutation);
  }
  result.paths.assign(paths.begin(), paths.end());

  // Room for exactly what keep-both will append, counted with the group's changes gone.
  const std::vector<JournalConflictPlan::Member> uploads = result.uploads();
  std::int64_t appendedBytes = 0;
  std::int64_t appendedEntries = 0;
  for (const JournalConflictPlan::Member& member : uploads) {
    appendedEntries += 2;  // the create or clone, and the metadata command
    if (member.entry.isDirectory()) continue;
    if (source == CopySource::recoveryFiles) {
      appendedBytes += member.entry.size;
      // Rounds up to whole chunks: 2,621,440 bytes need 3 writes, so with the two entries above
      // the file takes 5. An empty file needs no write.
      appendedEntries += (member.entry.size + kCopyChunkBytes - 1) / kCopyChunkBytes;
      continue;
    }
    // The copy starts from the cloud version where there is one, so only the node's own edits take
    // up payload.
    for (const NamespaceLink& link : loaded[byInode.at(member.entry.inode)].links) {
      if (!isEdit(link.command)) continue;
      appendedBytes += link.payloadCount;
      appendedEntries += 1;
    }
  }
  const MutationSnapshot counts = journal_.snapshot();
  const std::int64_t keptBytes = counts.payloadBytes - plannedPayload;
  // Completed entries take up room as well as pending ones; only the group's own changes are
  // subtracted.
  const std::int64_t keptEntries =
      counts.pending + counts.completed - static_cast<std::int64_t>(result.mutations.size());
  // Both comparisons let an exact fit pass: with a limit of 100 bytes and 60 kept, 40 more are
  // accepted and 41 are refused.
  if (uploads.empty() || journal_.maxBytes() - keptBytes < appendedBytes ||
      keptEntries + appendedEntries > journal_.maxEntries()) {
    throw KessaFailure(KessaFailure::kNoSpace, kNoRoom);
  }
  return result;
}

}  // namespace kessa
