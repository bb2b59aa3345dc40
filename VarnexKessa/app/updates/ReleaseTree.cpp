/*
 * Records each unpacked entry in a map keyed by its path components and answers questions from
 * that map alone, without touching the disk. add() fills the map and keeps one invariant: every
 * folder above a recorded entry is recorded too. resolve() and entry() both hand their components
 * to walk(), which simulates the kernel's lookup one component at a time; they differ in where
 * they start and in whether a link in last place is followed.
 */
#include "VarnexKessa/app/updates/ReleaseTree.h"

#include <algorithm>
#include <utility>

namespace varnex {
namespace {

// As the kernel allows (ELOOP past it).
constexpr int kMaxLinks = 40;

// `text` split at "/", without empty components and ".".
std::vector<std::string> partsOf(std::string_view text) {
  // Keeps "..", which walk() has to judge: "a//./b/../" gives a, b, "..".
  std::vector<std::string> parts;
  while (!text.empty()) {
    const std::size_t slash = text.find('/');
    const std::string_view part = text.substr(0, slash);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    // Needed to end the loop: npos + 1 wraps to 0, so remove_prefix would take nothing off.
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  return parts;
}

}  // namespace

std::optional<ReleaseTree::Refusal> ReleaseTree::add(const Path& name, Kind kind,
                                                     std::string_view target) {
  Path above;
  // Checks every ancestor before anything is inserted, so a refusal leaves the map as it was.
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    above.push_back(name[i]);
    if (const Node* node = find(above); node && node->kind != Kind::folder) {
      return Refusal::beneathFileOrLink;
    }
  }
  if (const Node* node = find(name)) {
    if (node->kind == Kind::folder && kind == Kind::folder) return std::nullopt;
    return Refusal::alreadyThere;
  }
  above.clear();
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    above.push_back(name[i]);
    // Whatever already stands at these paths is a folder, as checked above, and try_emplace leaves
    // it alone.
    nodes_.try_emplace(above, Node{Kind::folder, {}});
  }
  nodes_.emplace(name, Node{kind, std::string(target)});
  return std::nullopt;
}

std::optional<ReleaseTree::Path> ReleaseTree::resolve(const Path& from,
                                                      std::string_view target) const {
  if (target.empty() || target.front() == '/') return std::nullopt;
  return walk(from, partsOf(target), true);
}

std::optional<std::pair<ReleaseTree::Path, ReleaseTree::Kind>> ReleaseTree::entry(
    const Path& name) const {
  const std::optional<Path> path = walk({}, name, false);
  // An empty path is the release's folder itself, which has no node.
  if (!path || path->empty()) return std::nullopt;
  const Node* node = find(*path);
  if (!node) return std::nullopt;
  return std::pair(*path, node->kind);
}

std::optional<ReleaseTree::Path> ReleaseTree::walk(Path at, std::vector<std::string> pending,
                                                   bool followLast) const {
  // The components still to walk, the next one last; a link puts its target's in its place.
  std::reverse(pending.begin(), pending.end());
  int links = 0;
  // Once a name is not unpacked yet, what lies beneath it is not known either.
  bool unknown = false;
  while (!pending.empty()) {
    std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == "..") {
      // Out of a name not unpacked yet, a later link could lead anywhere.
      if (unknown || at.empty()) return std::nullopt;
      at.pop_back();
      continue;
    }
    at.push_back(std::move(part));
    // No lookup is needed: were anything recorded beneath this name, the name would be recorded as
    // a folder.
    if (unknown) continue;
    const Node* node = find(at);
    if (!node) {
      unknown = true;
      continue;
    }
    if (node->kind == Kind::folder) continue;
    const bool last = pending.empty();
    if (node->kind == Kind::file) {
      if (!last) return std::nullopt;
      continue;
    }
    if (last && !followLast) continue;
    // The 41st link ends the walk, which also stops cycles such as `a -> a`.
    if (++links > kMaxLinks) return std::nullopt;
    // A target is read from the folder holding the link, so the link's own name goes first. With
    // `a/b -> ../c`, a/b becomes a, ".." empties it and c is the result. With `s -> .`, "s/.."
    // from the top leaves nothing for ".." to remove, and the walk refuses.
    at.pop_back();
    const std::vector<std::string> parts = partsOf(node->target);
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
  }
  return at;
}

const ReleaseTree::Node* ReleaseTree::find(const Path& path) const {
  const auto found = nodes_.find(path);
  return found == nodes_.end() ? nullptr : &found->second;
}

}  // namespace varnex
