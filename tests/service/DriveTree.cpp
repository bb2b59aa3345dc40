/*
 * Keeps a drive of folders and files in memory with the history of each item, and answers in JSON.
 * Nodes stay stored under their inode even after deletion, while a second map leads from each live
 * path to its inode. A change to an existing item names the head the caller last saw and is
 * refused if the head differs; otherwise the node is altered first, and changed() then gives it a
 * new head, a version and an event. Deletion records just an event. Older content is rebuilt from
 * the history on request, and refusals are thrown as ServiceError.
 */
#include "tests/service/DriveTree.h"

#include <algorithm>

#include "platform/Clock.h"
#include "platform/SecureRandom.h"
#include "platform/Sha256.h"
#include "tests/service/ServiceError.h"

namespace kessa::testing {
namespace {

constexpr const char* kDirectory = "directory";

double now() { return Clock::system().wallSeconds(); }

// True only for what lies below the folder, not for the folder itself. The character after the
// prefix must be a slash, so "/ab" is not inside "/a". The root needs its own case because its
// path already ends in the slash.
bool isInside(const std::string& path, const std::string& folder) {
  if (folder == "/") return path != "/";
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

}  // namespace

// "/a/b" gives "/a" and "/a" gives "/". The root is its own parent, so code that looks for
// children has to leave it out.
std::string parentPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Sixteen random bytes as 32 hex digits, used both for inodes and for heads, which double as
// version ids.
std::string newIdentity() {
  std::uint8_t bytes[16];
  SecureRandom::fill(bytes);
  return lowercaseHex(bytes);
}

// add() is used without requireFree(), which would refuse "/". The root has to exist before
// anything else, since requireFolder() looks up the parent of each new path.
DriveTree::DriveTree(std::string drive) : drive_(std::move(drive)) {
  add("/", kDirectory, {}, now(), "create");
  // The root is there from the start: its creation is no event of the drive.
  events_.clear();
}

// Counts the current content of live items; deleted nodes and the bytes held in the history are
// left out.
std::int64_t DriveTree::storedBytes() const {
  std::int64_t total = 0;
  for (const auto& [inode, node] : nodes_) {
    if (!node.deleted) total += static_cast<std::int64_t>(node.content.size());
  }
  return total;
}

std::int64_t DriveTree::fileCount() const {
  return std::count_if(nodes_.begin(), nodes_.end(), [](const auto& item) {
    return !item.second.deleted && item.second.kind != kDirectory;
  });
}

Json DriveTree::entry(const Node& node) const {
  Json object = {
      {"drive", drive_},          {"path", node.path},
      {"inode", node.inode},      {"kind", node.kind},
      {"head", node.head},        {"size", static_cast<std::int64_t>(node.content.size())},
      {"modified", node.modified}};
  // Mode and xattrs appear only once they have been set, so a reader can tell an unset value from
  // a set one.
  if (node.mode) object["mode"] = *node.mode;
  if (node.xattrs) object["xattrs"] = *node.xattrs;
  return object;
}

// Shares the lookup of the const overload. The cast is allowed because this overload runs on an
// object that is not const.
DriveTree::Node& DriveTree::live(const std::string& path) {
  return const_cast<Node&>(static_cast<const DriveTree&>(*this).live(path));
}

const DriveTree::Node& DriveTree::live(const std::string& path) const {
  auto found = livePaths_.find(path);
  if (found == livePaths_.end())
    throw ServiceError(HttpStatus::kNotFound, "The item does not exist.");
  return nodes_.at(found->second);
}

// Finds deleted nodes too, as these are never erased from the map. Callers that want live items
// must check the flag themselves.
const DriveTree::Node& DriveTree::byInode(const std::string& inode) const {
  auto found = nodes_.find(inode);
  if (found == nodes_.end()) throw ServiceError(HttpStatus::kNotFound, "The item does not exist.");
  return found->second;
}

// The guard against lost updates: a caller holding an old head gets "precondition failed" before
// anything is altered. A missing path is reported first, as not found.
DriveTree::Node& DriveTree::expecting(const std::string& path, const std::string& expected) {
  Node& node = live(path);
  if (node.head != expected)
    throw ServiceError(HttpStatus::kPreconditionFailed, "The item changed on the server.");
  return node;
}

void DriveTree::requireFolder(const std::string& path) const {
  auto found = livePaths_.find(path);
  if (found == livePaths_.end() || nodes_.at(found->second).kind != kDirectory) {
    throw ServiceError(HttpStatus::kNotFound, "The folder does not exist.");
  }
}

// Order decides which error is seen: a malformed path or the root, then a name already taken, then
// a parent that is missing or is no folder.
void DriveTree::requireFree(const std::string& path) const {
  if (!path.starts_with('/') || path == "/")
    throw ServiceError(HttpStatus::kBadRequest, "Invalid path.");
  if (livePaths_.contains(path))
    throw ServiceError(HttpStatus::kConflict, "An item with that name already exists.");
  requireFolder(parentPath(path));
}

// Checks nothing itself; callers make sure that the path is free. The first version always holds
// the whole content, which gives contentAt() a place to start from.
DriveTree::Node& DriveTree::add(const std::string& path, const std::string& kind, Bytes content,
                                double modified, const std::string& operation) {
  Node node;
  node.inode = newIdentity();
  node.path = path;
  node.kind = kind;
  node.content = std::move(content);
  // The key is copied from the node before the node is moved, since a pair builds its first member
  // first.
  Node& added = nodes_.emplace(node.inode, std::move(node)).first->second;
  livePaths_[path] = added.inode;
  changed(added, operation, modified, ContentChange{.whole = true});
  return added;
}

// Call it after the node has its new content and path, because the version records the size and
// the event records the path as they are now. Without a given modification time the current time
// is used; the event carries the current time in either case.
void DriveTree::changed(Node& node, const std::string& operation, std::optional<double> modified,
                        const ContentChange& change) {
  const double time = now();
  node.modified = modified.value_or(time);
  node.head = newIdentity();
  Version version{.id = node.head,
                  .modified = node.modified,
                  .operation = operation,
                  .size = static_cast<std::int64_t>(node.content.size())};
  if (change.whole) {
    version.whole = node.content;
  } else {
    // A partial change stores just the bytes written and their offset. The size recorded above
    // completes it, so a truncation needs no bytes at all.
    version.offset = change.offset;
    version.written.assign(change.bytes.begin(), change.bytes.end());
  }
  versions_[node.inode].push_back(std::move(version));
  events_.push_back(
      Event{.seq = lastEventSeq() + 1, .path = node.path, .operation = operation, .created = time});
}

// Returns copies of the paths, the item itself first, so that rename() and remove() can alter the
// path map while they go through the list.
std::vector<std::string> DriveTree::subtree(const std::string& path) const {
  std::vector<std::string> paths{path};
  for (const auto& [other, inode] : livePaths_) {
    if (isInside(other, path)) paths.push_back(other);
  }
  return paths;
}

Json DriveTree::statPath(const std::string& path) const { return entry(live(path)); }

Json DriveTree::statInode(const std::string& inode, bool includeDeleted) const {
  const Node& node = byInode(inode);
  if (node.deleted && !includeDeleted)
    throw ServiceError(HttpStatus::kNotFound, "The item does not exist.");
  return entry(node);
}

Json DriveTree::list(const std::string& path) const {
  requireFolder(path);
  Json children = Json::array();
  for (const auto& [other, inode] : livePaths_) {
    if (other != "/" && parentPath(other) == path) children.push_back(entry(nodes_.at(inode)));
  }
  return children;
}

Json DriveTree::search(const std::string& query) const {
  Json matches = Json::array();
  for (const auto& [path, inode] : livePaths_) {
    // A query that starts with "/" is compared with the beginning of whole paths, any other with
    // the last component only. Letter case counts in both.
    const bool below = query.starts_with("/") && path.starts_with(query) && path != query;
    const bool named =
        !query.starts_with("/") && lastComponent(path).find(query) != std::string::npos;
    if (path != "/" && (below || named)) {
      matches.push_back(entry(nodes_.at(inode)));
    }
  }
  return matches;
}

// Addressed by inode, so a folder is still found after a rename; its children are listed under the
// path it has now.
Json DriveTree::directorySnapshot(const std::string& inode) const {
  const Node& folder = byInode(inode);
  if (folder.deleted || folder.kind != kDirectory) {
    throw ServiceError(HttpStatus::kNotFound, "The folder does not exist.");
  }
  return {{"directory", entry(folder)}, {"entries", list(folder.path)}};
}

Json DriveTree::trash() const {
  std::vector<const Node*> deleted;
  for (const auto& [inode, node] : nodes_) {
    if (node.deleted) deleted.push_back(&node);
  }
  // The latest deletion comes first.
  std::sort(deleted.begin(), deleted.end(),
            [](const Node* a, const Node* b) { return a->deletedSeq > b->deletedSeq; });
  Json items = Json::array();
  for (const Node* node : deleted) items.push_back(entry(*node));
  return items;
}

Json DriveTree::eventsSince(std::int64_t since) const {
  Json changes = Json::array();
  for (const Event& event : events_) {
    // `since` is the last number the caller has already seen, so that event is not repeated.
    if (event.seq > since) {
      changes.push_back({{"seq", event.seq},
                         {"path", event.path},
                         {"operation", event.operation},
                         {"created", event.created}});
    }
  }
  return changes;
}

std::vector<std::int64_t> DriveTree::eventSeqsSince(std::int64_t since) const {
  std::vector<std::int64_t> seqs;
  for (const Event& event : events_) {
    if (event.seq > since) seqs.push_back(event.seq);
  }
  return seqs;
}

// A range beyond the end is cut, not refused: with 10 bytes, offset 8 and length 5 give the last
// 2, and offset 20 gives none. Deleted items can be read as well.
Bytes DriveTree::read(const std::string& inode, std::int64_t offset, std::int64_t length,
                      const std::optional<std::string>& version) const {
  if (offset < 0 || length < 0) throw ServiceError(HttpStatus::kBadRequest, "Invalid range.");
  const Node& node = byInode(inode);
  const Bytes* content = &node.content;
  Bytes older;
  if (version && *version != node.head) {
    older = contentAt(inode, *version);
    content = &older;
  }
  const auto size = static_cast<std::int64_t>(content->size());
  const std::int64_t begin = std::min(offset, size);
  // The length is limited to what remains before it is added, so INT64_MAX, which callers pass for
  // "all", cannot overflow the sum.
  const std::int64_t end = std::min(size, begin + std::min(length, size - begin));
  return Bytes(content->begin() + begin, content->begin() + end);
}

Bytes DriveTree::contentAt(const std::string& inode, const std::string& id) const {
  const auto& history = versions_.at(inode);
  const auto found =
      std::find_if(history.begin(), history.end(), [&](const Version& v) { return v.id == id; });
  if (found == history.end())
    throw ServiceError(HttpStatus::kNotFound, "The version does not exist.");
  // Goes back from the wanted version to the nearest one that holds its whole content.
  auto start = found;
  while (start != history.begin() && !start->whole) --start;
  Bytes content = start->whole.value_or(Bytes());
  // Replays the later changes up to the wanted version. From a whole "hello", a write of " you" at
  // offset 5 gives 9 bytes, and a truncation to 7 then leaves "hello y".
  for (auto next = start->whole ? start + 1 : start; next != found + 1; ++next) {
    const auto end = static_cast<std::size_t>(next->offset) + next->written.size();
    if (content.size() < end) content.resize(end);
    std::copy(next->written.begin(), next->written.end(), content.begin() + next->offset);
    content.resize(static_cast<std::size_t>(next->size));
  }
  return content;
}

Json DriveTree::write(const std::string& path, std::int64_t offset, ByteView bytes,
                      const std::string& expected, std::optional<double> modified) {
  if (offset < 0) throw ServiceError(HttpStatus::kBadRequest, "Invalid range.");
  // An empty expected version on a missing path means "create". On an existing path it matches no
  // head and is refused, and a missing path with a version is not found.
  if (!livePaths_.contains(path) && expected.empty()) {
    // A new file is made with its first bytes in one change.
    requireFree(path);
    // The gap before the offset is filled with zeros: offset 3 with two bytes makes a file of 5.
    Bytes content(static_cast<std::size_t>(offset), 0);
    content.insert(content.end(), bytes.begin(), bytes.end());
    return entry(add(path, "file", std::move(content), modified.value_or(now()), "write"));
  }
  Node& node = expecting(path, expected);
  if (node.kind == kDirectory)
    throw ServiceError(HttpStatus::kConflict, "A folder has no content.");
  const auto end = static_cast<std::size_t>(offset) + bytes.size();
  // A write can lengthen the file but never shortens it: 4 bytes at offset 8 of 10 make 12, while
  // at offset 0 the size stays 10.
  if (node.content.size() < end) node.content.resize(end);
  std::copy(bytes.begin(), bytes.end(), node.content.begin() + offset);
  changed(node, "write", modified, ContentChange{.offset = offset, .bytes = bytes});
  return entry(node);
}

Json DriveTree::create(const std::string& path, const std::string& kind,
                       std::optional<double> modified) {
  if (kind != kDirectory && kind != "file")
    throw ServiceError(HttpStatus::kBadRequest, "Invalid kind.");
  requireFree(path);
  Node& node = add(path, kind, {}, modified.value_or(now()), "create");
  return entry(node);
}

Json DriveTree::cloneFile(const std::string& path, const std::string& sourceInode,
                          const std::string& version) {
  // The source is read first, into a copy of its own, so the clone shares no bytes or history with
  // it. An unknown inode or version is reported before a taken destination.
  Bytes content = read(sourceInode, 0, INT64_MAX, version);
  requireFree(path);
  return entry(add(path, "file", std::move(content), now(), "clone"));
}

Json DriveTree::truncate(const std::string& path, const std::string& expected, std::int64_t length,
                         std::optional<double> modified) {
  if (length < 0) throw ServiceError(HttpStatus::kBadRequest, "Invalid length.");
  Node& node = expecting(path, expected);
  if (node.kind == kDirectory)
    throw ServiceError(HttpStatus::kConflict, "A folder has no content.");
  node.content.resize(static_cast<std::size_t>(length));
  // No bytes are recorded; the new size alone lets contentAt() cut the content or extend it with
  // zeros.
  changed(node, "truncate", modified, ContentChange{});
  return entry(node);
}

Json DriveTree::rename(const std::string& path, const std::string& expected,
                       const std::string& destination,
                       const std::optional<std::string>& replaceExpected) {
  Node& moved = expecting(path, expected);
  // A folder cannot move into its own subtree: "/a" to "/a/b" is refused.
  if (path == "/" || isInside(destination, path))
    throw ServiceError(HttpStatus::kBadRequest, "Invalid destination.");
  if (auto existing = livePaths_.find(destination); existing != livePaths_.end()) {
    // An empty version names nothing: the destination must not exist.
    if (!replaceExpected || replaceExpected->empty() ||
        nodes_.at(existing->second).head != *replaceExpected) {
      throw ServiceError(HttpStatus::kConflict, "An item with that name already exists.");
    }
    remove(destination, *replaceExpected);
  }
  requireFree(destination);
  for (const std::string& old : subtree(path)) {
    // Copied, because the erase below destroys the map's own string.
    const std::string inode = livePaths_.at(old);
    livePaths_.erase(old);
    // Moving "/a" to "/b/c" turns "/a/x" into "/b/c" plus "/x". Items inside keep their heads;
    // only the moved item gets a new head, a version and an event.
    const std::string renamed = destination + old.substr(path.size());
    nodes_.at(inode).path = renamed;
    livePaths_[renamed] = inode;
  }
  // A move keeps the item's modification time, as file systems do.
  changed(moved, "rename", moved.modified, ContentChange{});
  return entry(moved);
}

Json DriveTree::remove(const std::string& path, const std::string& expected) {
  Node& node = expecting(path, expected);
  if (path == "/")
    throw ServiceError(HttpStatus::kBadRequest, "The root folder cannot be deleted.");
  const Json removed = entry(node);
  // Everything inside goes with the folder, but under a single event. The nodes keep their
  // content, head and versions, so they can still be read by inode.
  for (const std::string& gone : subtree(path)) {
    nodes_.at(livePaths_.at(gone)).deleted = true;
    livePaths_.erase(gone);
  }
  events_.push_back(
      Event{.seq = lastEventSeq() + 1, .path = path, .operation = "delete", .created = now()});
  // Must follow the push above, so that it takes the number of this deletion's event, by which
  // trash() sorts.
  node.deletedSeq = lastEventSeq();
  return removed;
}

Json DriveTree::metadata(const std::string& path, const std::string& expected,
                         std::optional<std::int64_t> mode, std::optional<Json> xattrs,
                         std::optional<double> modified) {
  Node& node = expecting(path, expected);
  if (mode) node.mode = *mode;
  if (xattrs) node.xattrs = json::write(*xattrs);
  // Without a given time the item keeps its own, since changed() would otherwise set the current
  // time.
  changed(node, "metadata", modified ? modified : std::optional<double>(node.modified),
          ContentChange{});
  return entry(node);
}

Json DriveTree::restore(const std::string& path, const std::string& expected,
                        const std::string& version) {
  Node& node = expecting(path, expected);
  // The old content becomes a new version at the end of the history, so the versions in between
  // stay available.
  node.content = read(node.inode, 0, INT64_MAX, version);
  changed(node, "restore", std::nullopt, ContentChange{.whole = true});
  return entry(node);
}

Json DriveTree::versions(const std::string& inode, const std::string& snapshot,
                         const std::optional<std::string>& before, std::size_t pageSize) const {
  const Node& node = byInode(inode);
  // Pages are tied to one head: if the item changes between two requests, the next one is refused
  // instead of mixing two histories.
  if (node.head != snapshot)
    throw ServiceError(HttpStatus::kPreconditionFailed, "The file changed on the server.");
  const auto& history = versions_.at(inode);
  auto newest = history.rbegin();
  if (before) {
    newest = std::find_if(history.rbegin(), history.rend(),
                          [&](const Version& v) { return v.id == *before; });
    if (newest == history.rend()) throw ServiceError(HttpStatus::kBadRequest, "Unknown cursor.");
    // The cursor is the last version already delivered, so the page starts with the one before it
    // in time.
    ++newest;
  }
  Json page = Json::array();
  auto next = newest;
  for (; next != history.rend() && page.size() < pageSize; ++next) {
    page.push_back({{"id", next->id},
                    {"size", next->size},
                    {"modified", next->modified},
                    {"operation", next->operation}});
  }
  Json reply = {{"versions", page}, {"snapshot", node.head}, {"inode", inode}};
  // With five versions and pages of two, the replies hold 5 and 4, then 3 and 2, then 1; the last
  // has no cursor because nothing older remains.
  if (!page.empty() && next != history.rend()) reply["next_cursor"] = page.back()["id"];
  return reply;
}

// Copies live items with their current content only: each gets a new inode and a history of one
// version. Unlike the root, they leave "create" events in the new drive.
DriveTree DriveTree::forked(std::string drive) const {
  DriveTree copy(std::move(drive));
  for (const auto& [path, inode] : livePaths_) {
    if (path == "/") continue;
    const Node& node = nodes_.at(inode);
    Node& added = copy.add(path, node.kind, node.content, node.modified, "create");
    // Set directly on the node, so that mode and xattrs add no further version or event.
    added.mode = node.mode;
    added.xattrs = node.xattrs;
  }
  return copy;
}

}  // namespace kessa::testing
