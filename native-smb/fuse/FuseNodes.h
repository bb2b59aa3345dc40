// The FUSE front end's table of node ids: the kernel names files by the node id a lookup gave
// it, the file system by path, so each known node keeps its parent and name and its path is
// made by walking up to the root (node 1, "/"). A rename moves one node and with it everything
// below; a node stays until the kernel forgets its last lookup and it has no known children.
// Node ids are never reused within a mount. Each node also keeps what the kernel's pages of it
// were read from, so an open can tell whether they still hold. Safe for concurrent use (one
// mutex per table).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace fusefront {

class FuseNodes {
 public:
  static constexpr std::uint64_t kRoot = 1;

  // The path of `node` ("/" for the root, "/a/b" below it); none for a node the table does not
  // know or one whose name was removed or replaced (it is still open, but has no path).
  std::optional<std::string> path(std::uint64_t node) const;

  // The node of `name` in the known folder `parent`, made when it is new, with one more lookup
  // counted; `folder` says what it is now. REQUIRES: `parent` is known.
  std::uint64_t remember(std::uint64_t parent, const std::string& name, bool folder);

  // The node `name` of `parent` has, without counting a lookup; none when it has none.
  std::optional<std::uint64_t> find(std::uint64_t parent, const std::string& name) const;

  // The kernel dropped `count` lookups of `node`.
  void forget(std::uint64_t node, std::uint64_t count);

  // `name` of `parent` went away: its node, if any, keeps its id but loses its path.
  void removed(std::uint64_t parent, const std::string& name);

  // `name` of `parent` is now `newName` of `newParent`; a node that had that name loses it.
  void moved(std::uint64_t parent, const std::string& name, std::uint64_t newParent,
             const std::string& newName);

  // What a file's pages in the kernel were read from: the count of outside changes the front end
  // had seen, and the file's size and modification time as an open found them.
  struct Content {
    std::uint64_t changes = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0;

    friend bool operator==(const Content&, const Content&) = default;
  };
  // True when the pages of the known node `node` were read from `now` (so an open may keep
  // them); from here on they count as read from `now`. False for a node the table does not know.
  bool pagesHold(std::uint64_t node, const Content& now);

  // Every named node as (parent, name, node), for invalidating the kernel's caches.
  struct Named {
    std::uint64_t parent;
    std::string name;
    std::uint64_t node;
    bool folder;
  };
  std::vector<Named> named() const;

 private:
  struct Node {
    std::uint64_t parent = 0;
    std::string name;
    bool linked = true;  // still reachable by its name
    bool folder = false;
    std::uint64_t lookups = 0;
    std::uint64_t children = 0;  // known nodes whose parent this is
    std::optional<Content> pages = std::nullopt;
  };

  // Drops `node` and, in turn, parents left unused. REQUIRES: mutex_ held.
  void dropIfUnused(std::uint64_t node) REQUIRES(mutex_);
  void unlink(std::uint64_t node) REQUIRES(mutex_);

  mutable kessa::Mutex mutex_;
  std::uint64_t next_ GUARDED_BY(mutex_) = kRoot + 1;
  std::unordered_map<std::uint64_t, Node> nodes_ GUARDED_BY(mutex_) = {{kRoot, Node{}}};
  std::map<std::pair<std::uint64_t, std::string>, std::uint64_t> names_ GUARDED_BY(mutex_);
};

}  // namespace fusefront
