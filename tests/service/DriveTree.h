// The file tree of one drive of the service double: folders and files with stable inodes,
// every change recorded as a new version (so `head` changes on every change, content or not),
// deleted items kept for the trash and for "stat" with include_deleted, and the drive's event
// sequence. Not synchronized: ServiceModel guards it.
//
// Paths are texts taken exactly as sent: "/" is the root, the parent of "/a/b" is "/a". Every
// failure is a ServiceError with the status the service answers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Json.h"

namespace kessa::testing {

class DriveTree {
 public:
  explicit DriveTree(std::string drive);

  const std::string& drive() const { return drive_; }
  std::int64_t storedBytes() const;
  std::int64_t fileCount() const;
  std::int64_t lastEventSeq() const { return events_.empty() ? 0 : events_.back().seq; }

  // The entry JSON of the live item at `path`, or of the item with `inode` (deleted ones too
  // when `includeDeleted`).
  Json statPath(const std::string& path) const;
  Json statInode(const std::string& inode, bool includeDeleted) const;
  // The live children of the folder at `path`, in path order.
  Json list(const std::string& path) const;
  // Every live item whose name contains `query`; for a `query` that begins with "/", every live
  // item below that folder prefix at any depth (the client's offline walk asks so).
  Json search(const std::string& query) const;
  // {"directory": entry, "entries": children} of the folder with `inode`.
  Json directorySnapshot(const std::string& inode) const;
  // The deleted items, newest deletion first.
  Json trash() const;
  // The events after `since`, as "events" lists them.
  Json eventsSince(std::int64_t since) const;
  std::vector<std::int64_t> eventSeqsSince(std::int64_t since) const;

  // Content: `length` bytes at `offset` of the file with `inode` (its current content, or the
  // version `version` when given), clipped to the content's end.
  Bytes read(const std::string& inode, std::int64_t offset, std::int64_t length,
             const std::optional<std::string>& version) const;
  // Writes at `offset`; a missing file is created when `expected` is empty. Returns the entry.
  Json write(const std::string& path, std::int64_t offset, ByteView bytes,
             const std::string& expected, std::optional<double> modified);

  // The changes the journal and the application send; each returns the changed entry.
  Json create(const std::string& path, const std::string& kind, std::optional<double> modified);
  Json cloneFile(const std::string& path, const std::string& sourceInode,
                 const std::string& version);
  Json truncate(const std::string& path, const std::string& expected, std::int64_t length,
                std::optional<double> modified);
  Json rename(const std::string& path, const std::string& expected, const std::string& destination,
              const std::optional<std::string>& replaceExpected);
  Json remove(const std::string& path, const std::string& expected);
  Json metadata(const std::string& path, const std::string& expected,
                std::optional<std::int64_t> mode, std::optional<Json> xattrs,
                std::optional<double> modified);
  Json restore(const std::string& path, const std::string& expected, const std::string& version);

  // One page of the uploaded versions of `inode`, newest first, read at `snapshot` (412 when
  // the file's head moved on), after the version `before` when given.
  Json versions(const std::string& inode, const std::string& snapshot,
                const std::optional<std::string>& before, std::size_t pageSize) const;

  // A copy of every item under new inodes, for "fork".
  DriveTree forked(std::string drive) const;

 private:
  struct Node {
    std::string inode;
    std::string path;
    std::string kind;
    std::string head;
    Bytes content;
    double modified = 0;
    std::optional<std::int64_t> mode;
    std::optional<std::string> xattrs;
    bool deleted = false;
    std::int64_t deletedSeq = 0;
  };
  // A version keeps only how its content differs from the version before it (the first one
  // keeps it whole), so a file written in many pieces holds each piece once rather than a copy
  // of the whole file per piece. Its content: the previous version's, with `written` put at
  // `offset`, then cut or extended to `size`.
  struct Version {
    std::string id;
    double modified = 0;
    std::string operation;
    std::int64_t size = 0;
    std::optional<Bytes> whole{};
    std::int64_t offset = 0;
    Bytes written{};
  };
  // What a change did to a node's content, which the node already holds: replaced it whole, or
  // wrote `bytes` at `offset` (none for a change that only cut it or left it as it was).
  struct ContentChange {
    bool whole = false;
    std::int64_t offset = 0;
    ByteView bytes{};
  };
  struct Event {
    std::int64_t seq = 0;
    std::string path;
    std::string operation;
    double created = 0;
  };

  Json entry(const Node& node) const;
  Node& live(const std::string& path);
  const Node& live(const std::string& path) const;
  const Node& byInode(const std::string& inode) const;
  Node& expecting(const std::string& path, const std::string& expected);
  void requireFolder(const std::string& path) const;
  void requireFree(const std::string& path) const;
  Node& add(const std::string& path, const std::string& kind, Bytes content, double modified,
            const std::string& operation);
  // Records a new version of `node` and the event of the change.
  void changed(Node& node, const std::string& operation, std::optional<double> modified,
               const ContentChange& change);
  // The content of the file with `inode` at the version with `id`.
  Bytes contentAt(const std::string& inode, const std::string& id) const;
  std::vector<std::string> subtree(const std::string& path) const;

  std::string drive_;
  std::map<std::string, Node> nodes_;                     // by inode
  std::map<std::string, std::string> livePaths_;          // path -> inode
  std::map<std::string, std::vector<Version>> versions_;  // by inode, oldest first
  std::vector<Event> events_;
};

// The parent folder of `path` ("/" for "/a"), and its last component.
std::string parentPath(const std::string& path);
std::string lastComponent(const std::string& path);
// A new random identity as 32 lowercase hexadecimal digits.
std::string newIdentity();

}  // namespace kessa::testing
