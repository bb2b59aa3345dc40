/*
 * Drives the namespace with random local operations and remote merges, and checks its tree,
 * metadata byte count and generation against an in-memory model. Each step works out from the
 * model what the namespace should do, applies the operation to both sides and reports whether the
 * tree changed. live_ holds the visible nodes by inode, while remote_ remembers the remote inodes
 * taken in, including those deleted here since. The queue is never replayed, so a node that turned
 * dirty stays dirty. A second test crowds a small metadata quota with listings while local writes
 * continue.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "KessaCore/client/KessaClient.h"
#include "tests/KessaCore/namespace/JournalNamespaceFixture.h"
#include "tests/support/Failures.h"

namespace kessa {
namespace {

// A plain model of the live tree: what the namespace must show after each operation.
struct ModelNode {
  std::string path;
  bool folder = false;
  std::int64_t size = 0;
  // Compared with isLocallyModified. Local changes set it and no step clears it, because merges
  // leave dirty nodes alone.
  bool dirty = false;
};

FileEntry remoteItem(const std::string& drive, const std::string& path, const std::string& inode,
                     const std::string& kind, std::int64_t size) {
  FileEntry entry;
  entry.drive = drive;
  entry.path = path;
  entry.inode = inode;
  entry.kind = kind;
  // The head follows from the size alone: two merges of one inode with size 42 both carry "h42",
  // even under different paths.
  entry.head = "h" + std::to_string(size);
  entry.size = size;
  entry.modified = 1.0;
  return entry;
}

class JournalNamespaceAccountingTest : public testing::JournalNamespaceFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(browse("/"));
    // The root enters the model clean and is never deleted, renamed or displaced, so a search for
    // a folder in live_ has at least one match.
    root_ = namespace_->localEntry("/").inode;
    live_[root_] = ModelNode{.path = "/", .folder = true};
  }

  std::int64_t pick(std::int64_t maximum) {
    // Both ends are included: pick(99) has 100 outcomes, and pick(5) can reach the last of six
    // names.
    return std::uniform_int_distribution<std::int64_t>(0, maximum)(random_);
  }
  template <class Predicate>
  std::optional<std::string> anyNode(Predicate wanted) {
    std::vector<std::string> inodes;
    for (const auto& [inode, node] : live_) {
      if (wanted(node)) inodes.push_back(inode);
    }
    // Without this exit pick would be asked for a range from 0 to -1, which the distribution does
    // not allow.
    if (inodes.empty()) return std::nullopt;
    return inodes[static_cast<std::size_t>(pick(static_cast<std::int64_t>(inodes.size()) - 1))];
  }
  std::optional<std::string> at(const std::string& path) {
    for (const auto& [inode, node] : live_) {
      if (node.path == path) return inode;
    }
    return std::nullopt;
  }
  bool inside(const std::string& path, const std::string& folder) {
    // The added slash keeps "/ab" from counting as inside "/a". The root needs its own case
    // because "//" would match no path, and the last test keeps it from being inside itself.
    return path.starts_with(folder == "/" ? "/" : folder + "/") && path != folder;
  }
  std::string randomPathIn(const std::string& folder) {
    // With only six names per folder, taken paths come up often, and those are what reach the
    // refusals and the displaced nodes in merge.
    static const char* const kNames[] = {"a", "b", "c", "d", "e", "f"};
    return KessaClient::join(folder, kNames[pick(5)]);
  }

  // One random operation on the namespace and the model; returns whether the tree changed.
  bool step() {
    JournalNamespace& ns = *namespace_;
    const auto anyFolder = [](const ModelNode& node) { return node.folder; };
    const auto anyFile = [](const ModelNode& node) { return !node.folder; };
    // Out of 100 draws, 25 create, 10 write, 10 truncate, 10 delete, 20 rename and 25 merge.
    const std::int64_t kind = pick(99);
    if (kind < 25) {  // create
      const std::string path = randomPathIn(live_.at(*anyNode(anyFolder)).path);
      const bool folder = pick(2) == 0;
      if (at(path)) return expectRefusal([&] { ns.localCreate(path, folder); });
      const FileEntry made = ns.localCreate(path, folder);
      live_[made.inode] = ModelNode{.path = path, .folder = folder, .dirty = true};
      return true;
    }
    if (kind < 45) {  // write or truncate
      const auto file = anyNode(anyFile);
      if (!file) return false;
      ModelNode& node = live_.at(*file);
      if (kind < 35) {
        // The offset may equal the size, so a write can append but leaves no gap. With size 10,
        // offset 8 and length 5 the file grows to 13.
        const std::int64_t offset = pick(node.size);
        const std::int64_t length = 1 + pick(63);
        ns.localWrite(*file, offset, Bytes(static_cast<std::size_t>(length), 7));
        node.size = std::max(node.size, offset + length);
      } else {
        // The new length may be shorter, longer or the same; in each case the step counts as a
        // change and must move the generation.
        node.size = pick(100);
        ns.localTruncate(*file, node.size);
      }
      node.dirty = true;
      return true;
    }
    if (kind < 55) {  // delete
      const auto victim = anyNode([&](const ModelNode& node) { return node.path != "/"; });
      if (!victim) return false;
      const std::string path = live_.at(*victim).path;
      // A folder with anything below it must refuse deletion, so the model is searched for
      // descendants before the call that should succeed.
      for (const auto& [inode, node] : live_) {
        if (inside(node.path, path)) return expectRefusal([&] { ns.localDelete(*victim); });
      }
      ns.localDelete(*victim);
      if (remote_.count(*victim)) remote_[*victim] = true;  // deleted here: pending
      live_.erase(*victim);
      return true;
    }
    if (kind < 75) {  // rename
      const auto moved = anyNode([&](const ModelNode& node) { return node.path != "/"; });
      if (!moved) return false;
      const std::string from = live_.at(*moved).path;
      // A folder cannot move into itself or below itself, so those destinations are left out. The
      // root still qualifies, which is why the result can be dereferenced unchecked.
      const auto folder = anyNode([&](const ModelNode& node) {
        return node.folder && node.path != from && !inside(node.path, from);
      });
      const std::string to = randomPathIn(live_.at(*folder).path);
      // Renaming a node to its own path must succeed and yet leave the generation where it was.
      if (to == from) {
        ns.localRename(*moved, to);
        return false;
      }
      if (at(to)) return expectRefusal([&] { ns.localRename(*moved, to); });
      ns.localRename(*moved, to);
      for (auto& [inode, node] : live_) {
        if (inside(node.path, from)) {
          // When "/a" moves to "/c/d", "/a/b" becomes "/c/d/b". The moved node is not inside
          // itself, so it is updated after the loop.
          node.path = to + node.path.substr(from.size());
          node.dirty = true;
        }
      }
      live_.at(*moved).path = to;
      live_.at(*moved).dirty = true;
      return true;
    }
    // A merge counts as a change even when the model turns the entry away, so the generation is
    // expected to move for every merge.
    merge();
    return true;
  }

  // A single remote entry at the root: a new file, or a known one refreshed or renamed.
  void merge() {
    // Deleted inodes stay in remote_, so its size is a number not yet taken. An entry that is
    // turned away is not kept, and its number comes up again.
    std::string inode = "R" + std::to_string(remote_.size());
    if (!remote_.empty() && pick(1) == 0) {
      auto known = remote_.begin();
      std::advance(known, pick(static_cast<std::int64_t>(remote_.size()) - 1));
      inode = known->first;
    }
    const std::string path = randomPathIn("/");
    const std::int64_t size = pick(1000);
    // No folder is passed, so this is not a complete listing: nodes the entry does not concern
    // must stay as they are.
    ASSERT_TRUE(
        namespace_->remember({remoteItem(drive_, path, inode, "file", size)}, std::nullopt));
    // The model's rules: a pending node is never touched; a clean one gives way.
    const bool known = remote_.count(inode) != 0;
    const bool pendingHere =
        known && (remote_[inode] || (live_.count(inode) && live_[inode].dirty));
    const auto occupant = at(path);
    const bool occupantPending =
        occupant && *occupant != inode && (live_[*occupant].dirty || live_[*occupant].folder);
    if (pendingHere || occupantPending) {
      if (!known) remote_[inode] = false;  // not even created: forget the name
      if (!known) remote_.erase(inode);
      return;
    }
    // The displaced inode stays in remote_ as not pending, so a later merge can bring it back.
    if (occupant && *occupant != inode) live_.erase(*occupant);
    live_[inode] = ModelNode{.path = path, .size = size};
    remote_[inode] = false;
  }

  template <class Body>
  bool expectRefusal(Body body) {
    EXPECT_NE(testing::endingOf(body), "ok");
    return false;
  }

  std::string query(const std::string& sql) {
    if (!raw_) raw_ = std::make_unique<testing::RawDatabase>(folder() / JournalDatabase::kFileName);
    return raw_->text(sql);
  }

  void compareTree() {
    // Equal counts rule out extra rows, root included; the loop then proves that each node of the
    // model is there.
    EXPECT_EQ(query("SELECT count(*) FROM fs_nodes WHERE deleted=0"), std::to_string(live_.size()));
    for (const auto& [inode, node] : live_) {
      const FileEntry entry = namespace_->localEntry(inode, false);
      EXPECT_EQ(entry.path, node.path) << inode;
      EXPECT_EQ(entry.isDirectory(), node.folder) << inode;
      EXPECT_EQ(entry.size, node.size) << inode;
      EXPECT_EQ(namespace_->isLocallyModified(inode), node.dirty) << node.path;
    }
  }

  std::mt19937_64 random_{20261217};
  std::string root_;
  std::map<std::string, ModelNode> live_;
  std::map<std::string, bool> remote_;  // remote inodes seen; true once deleted here (pending)
  std::unique_ptr<testing::RawDatabase> raw_;
};

// About a thousand random operations and merges against the model: after each, metadata_bytes
// is the sum of the rows' costs and the generation moved exactly when the tree changed.
TEST_F(JournalNamespaceAccountingTest, TheAccountingFollowsEveryChange) {
  for (int n = 0; n < 1000; ++n) {
    const std::int64_t before = namespace_->namespaceGeneration();
    const bool changed = step();
    // A failed ASSERT in merge leaves only merge, so without this check the loop would go on with
    // a model that no longer matches.
    if (HasFatalFailure()) return;
    const std::int64_t after = namespace_->namespaceGeneration();
    if (changed) {
      ASSERT_GT(after, before) << "step " << n;
    } else {
      ASSERT_EQ(after, before) << "step " << n;
    }
    ASSERT_EQ(query("SELECT metadata_bytes FROM fs_state"),
              query("SELECT COALESCE(SUM(cost),0) FROM fs_nodes"))
        << "step " << n;
    if (n % 100 == 99) compareTree();
  }
  compareTree();
}

// A drive far larger than the metadata quota can still be browsed, and local work goes on: the
// quota here is 512 KiB (the drive's is 64 MiB, which the benchmark browses with 100,000 entries)
// and the listings hold nine times what it can keep.
TEST_F(JournalNamespaceAccountingTest, BrowsingADriveFarLargerThanTheQuotaKeepsLocalWritesWorking) {
  reopen({.maxBytes = 1 << 30, .maxEntries = 10000, .maxNamespaceBytes = 512 << 10});
  const FileEntry mine = namespace_->localCreate("/mine", false);
  constexpr int kFolders = 12, kFiles = 150;
  for (int f = 0; f < kFolders; ++f) {
    const std::string folderPath = "/folder" + std::to_string(f);
    const FileEntry folder =
        remoteItem(drive_, folderPath, "F" + std::to_string(f), "directory", 0);
    ASSERT_TRUE(namespace_->remember({folder}, std::nullopt));
    std::vector<FileEntry> files;
    for (int i = 0; i < kFiles; ++i) {
      files.push_back(remoteItem(drive_, folderPath + "/file" + std::to_string(i),
                                 "F" + std::to_string(f) + "-" + std::to_string(i), "file", i));
    }
    ASSERT_TRUE(namespace_->remember(files, folder)) << folderPath;
    // Each round appends one byte while the listings press on the quota: the size is 1 after the
    // first folder and 12 after the last.
    EXPECT_EQ(namespace_->localWrite(mine.inode, f, bytesOf("x")).size, f + 1);
  }
  // This file is the extra child in the count for F11 below, 150 listed files plus one.
  namespace_->localCreate("/folder11/new", false);
  namespace_->localCreate("/another", false);
  EXPECT_LE(std::stoll(query("SELECT metadata_bytes FROM fs_state")), 512 << 10);
  EXPECT_EQ(query("SELECT metadata_bytes FROM fs_state"),
            query("SELECT COALESCE(SUM(cost),0) FROM fs_nodes"));
  // The newest folder is whole; an early one lost its files and waits for its next listing.
  EXPECT_EQ(namespace_->localChildren("F11").size(), static_cast<std::size_t>(kFiles) + 1);
  EXPECT_KESSA_FAILURE(namespace_->localChildren("F1"), KessaFailure::kUnavailable,
                       "This directory has not been loaded.");
  // Making room may drop listed entries, but the pending file must survive it.
  EXPECT_TRUE(namespace_->isLocallyModified(mine.inode));
}

}  // namespace
}  // namespace kessa
