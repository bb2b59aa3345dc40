/*
 * Keeps two maps in step under one mutex: nodes by id, and ids by (parent, name). A linked node is
 * in both; unlinking takes it out of the name map only, so the kernel can still use its id.
 * Lookups and known children each hold a node in place, and whatever lowers either count then
 * calls dropIfUnused, which does the erasing.
 */
#include "native-smb/fuse/FuseNodes.h"

namespace fusefront {

std::optional<std::string> FuseNodes::path(std::uint64_t node) const {
  kessa::MutexLock lock(mutex_);
  std::string path;
  while (node != kRoot) {
    const auto found = nodes_.find(node);
    if (found == nodes_.end() || !found->second.linked) return std::nullopt;
    // Built from the leaf up, so each name goes in front: "/b", then "/a/b". One unlinked ancestor
    // leaves everything below it without a path.
    path.insert(0, "/" + found->second.name);
    node = found->second.parent;
  }
  return path.empty() ? "/" : path;
}

std::uint64_t FuseNodes::remember(std::uint64_t parent, const std::string& name, bool folder) {
  kessa::MutexLock lock(mutex_);
  // The id in next_ is used up only if the name is new; a known name keeps its id.
  const auto [place, added] = names_.try_emplace({parent, name}, next_);
  if (added) {
    nodes_[next_] = Node{.parent = parent, .name = name};
    ++nodes_[parent].children;
    ++next_;
  }
  Node& node = nodes_[place->second];
  node.folder = folder;
  // Stops at the maximum, since wrapping to 0 would make a node in use look unused.
  if (node.lookups != UINT64_MAX) ++node.lookups;
  return place->second;
}

std::optional<std::uint64_t> FuseNodes::find(std::uint64_t parent, const std::string& name) const {
  kessa::MutexLock lock(mutex_);
  const auto found = names_.find({parent, name});
  if (found == names_.end()) return std::nullopt;
  return found->second;
}

void FuseNodes::forget(std::uint64_t node, std::uint64_t count) {
  kessa::MutexLock lock(mutex_);
  const auto found = nodes_.find(node);
  if (node == kRoot || found == nodes_.end()) return;
  // Capped so the unsigned count cannot wrap: forgetting 5 of 2 lookups leaves 0.
  found->second.lookups -= std::min(count, found->second.lookups);
  dropIfUnused(node);
}

void FuseNodes::unlink(std::uint64_t node) {
  Node& entry = nodes_[node];
  if (!entry.linked) return;
  names_.erase({entry.parent, entry.name});
  entry.linked = false;
}

void FuseNodes::removed(std::uint64_t parent, const std::string& name) {
  kessa::MutexLock lock(mutex_);
  const auto found = names_.find({parent, name});
  if (found == names_.end()) return;
  const std::uint64_t node = found->second;
  unlink(node);
  dropIfUnused(node);
}

void FuseNodes::moved(std::uint64_t parent, const std::string& name, std::uint64_t newParent,
                      const std::string& newName) {
  kessa::MutexLock lock(mutex_);
  if (const auto replaced = names_.find({newParent, newName}); replaced != names_.end()) {
    const std::uint64_t node = replaced->second;
    unlink(node);
    dropIfUnused(node);
  }
  const auto found = names_.find({parent, name});
  if (found == names_.end()) return;
  const std::uint64_t node = found->second;
  names_.erase(found);
  names_[{newParent, newName}] = node;
  Node& entry = nodes_[node];
  const std::uint64_t oldParent = entry.parent;
  entry.parent = newParent;
  entry.name = newName;
  // The node's own lookups and children are untouched; only the parents' counts change. Within one
  // folder the two steps cancel out.
  ++nodes_[newParent].children;
  --nodes_[oldParent].children;
  dropIfUnused(oldParent);
}

bool FuseNodes::pagesHold(std::uint64_t node, const Content& now) {
  kessa::MutexLock lock(mutex_);
  const auto found = nodes_.find(node);
  if (found == nodes_.end()) return false;
  // Before the first call pages is empty and equals no content, so the answer is false.
  const bool same = found->second.pages == now;
  found->second.pages = now;
  return same;
}

std::vector<FuseNodes::Named> FuseNodes::named() const {
  kessa::MutexLock lock(mutex_);
  std::vector<Named> all;
  all.reserve(names_.size());
  for (const auto& [key, node] : names_) {
    all.push_back({key.first, key.second, node, nodes_.at(node).folder});
  }
  return all;
}

void FuseNodes::dropIfUnused(std::uint64_t node) {
  while (node != kRoot) {
    const auto found = nodes_.find(node);
    if (found == nodes_.end() || found->second.lookups != 0 || found->second.children != 0) return;
    const std::uint64_t parent = found->second.parent;
    // An unlinked node's old name may already belong to a newer node, whose entry must stay.
    if (found->second.linked) names_.erase({parent, found->second.name});
    nodes_.erase(found);
    // The parent may now be unused too: forgetting the last lookup of b in /a/b can also drop a.
    --nodes_[parent].children;
    node = parent;
  }
}

}  // namespace fusefront
