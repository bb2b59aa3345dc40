// The live child names of a few folders of the tree, keyed by their Unicode simple case folding,
// so that a name spelled in another letter case is found without reading the whole folder.
// Kept in memory beside the tree: built from a folder's children, told of every node the store
// writes in this process, and followed by the tree's generation, so that a change made by another
// process (a generation this process did not raise) drops every folder.
//
// Names only ever join a folder here; one that left it (removed, renamed away, dropped for room,
// rolled back) stays until the folder is built again, so an answer is a candidate the caller
// checks against the tree. Missing names are the failure to avoid: every write of a live node
// adds its name before its transaction can commit.
//
// One operation at a time: the journal's serialization covers every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kessa {

class FoldedNames {
 public:
  // Folders kept at once; building one more forgets the others first.
  static constexpr std::size_t kMostFolders = 64;

  // Drops every folder unless `generation` is the tree's generation these names follow.
  void follow(std::int64_t generation);
  // Drops every folder: a transaction that may have written failed.
  void forget() {
    folders_.clear();
    generation_.reset();
  }
  // Whether `folder` (a path as the parent column holds it) is kept.
  bool holds(const std::string& folder) const { return folders_.count(folder) != 0; }
  // Keeps `folder` with exactly `names` (its live children's last path elements), as of the
  // tree's `generation`.
  void build(const std::string& folder, const std::vector<std::string>& names,
             std::int64_t generation);
  // A live node named `name` was written in `folder`; nothing when the folder is not kept.
  void add(const std::string& folder, const std::string& name);
  // This process raised the tree's generation to `generation`: the names still follow it when
  // they followed the one before; otherwise they no longer follow any.
  void raised(std::int64_t generation);
  // The kept name of `folder` equal to `name` under simple case folding, the first in byte order
  // among several; none when the folder holds none or is not kept.
  std::optional<std::string> match(const std::string& folder, std::string_view name) const;

 private:
  using Folder = std::map<std::string, std::set<std::string>>;  // folded name to stored names

  std::map<std::string, Folder> folders_;
  std::optional<std::int64_t> generation_;
};

}  // namespace kessa
