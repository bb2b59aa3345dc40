/*
 * Checks the local file operations of the journal's namespace and how they live with listings from
 * the service. Most tests browse the root first, then create, write, rename or delete, and compare
 * the returned entry, the command recorded in the journal, or tables() before and after a refusal.
 * Each change's head names its journal row, and the next change to that file expects that version,
 * which is how the tests follow a chain. Two tests add a second thread, to merge listings during
 * local changes and to read while the journal's lock is held.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "KessaCore/namespace/JournalNamespace.h"
#include "KessaCore/namespace/NamespaceOperations.h"
#include "tests/KessaCore/namespace/JournalNamespaceFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/Failures.h"

namespace kessa {
namespace {

using testing::JournalNamespaceFixture;
using C = JournalCommand;
using Ops = NamespaceOperations;

// The change a "local:" head names.
Uuid changeOf(const FileEntry& entry) {
  // This check does not end the test, so the line below still needs an entry whose head is a
  // pending change; 6 is the length of "local:".
  EXPECT_TRUE(entry.head && entry.head->starts_with("local:"));
  return *Uuid::parse(entry.head->substr(6));
}

class JournalNamespaceTest : public JournalNamespaceFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(browse("/")); }
  JournalNamespace& ns() { return *namespace_; }
  // Reads the journal row named by the entry's head, so a test can compare the whole command,
  // including the version it expects to find.
  JournalCommand commandOf(const FileEntry& entry) {
    return journal_->record(changeOf(entry)).command;
  }
};

using JournalNamespaceEnableTest = JournalNamespaceFixture;

// Runs on the bare fixture without the browse that the other tests do in SetUp, because the queue
// must hold a change before the namespace is first used.
TEST_F(JournalNamespaceEnableTest, TheNamespaceWaitsForTheQueueOfTheTimeBeforeIt) {
  // Goes straight to the journal, so the change has no node in the namespace.
  journal_->enqueue(C::Create{"/early", false, std::nullopt}, {});
  EXPECT_KESSA_FAILURE(namespace_->namespaceGeneration(), KessaFailure::kConflict,
                       JournalNamespace::kFinishQueue);
  testing::RawDatabase raw(folder() / JournalDatabase::kFileName);
  // In LIKE the underscore stands for any one character, so this counts every name that starts
  // with "fs" and goes on. The refused call must have left none.
  EXPECT_EQ(raw.text("SELECT count(*) FROM sqlite_master WHERE name LIKE 'fs_%'"), "0");
  EXPECT_EQ(raw.text("SELECT value FROM journal_identity WHERE key='schema'"), "1");

  replayUntilIdle();  // committed rows stay as receipts and do not count
  // The same call that was refused above now succeeds and moves the schema from 1 to 2, with the
  // generation starting at 0.
  EXPECT_EQ(namespace_->namespaceGeneration(), 0);
  EXPECT_EQ(raw.text("SELECT value FROM journal_identity WHERE key='schema'"), "2");
  EXPECT_EQ(raw.text("SELECT metadata_bytes FROM fs_state"), "0");
  reopen();
  // Opening an enabled journal again neither repeats the setup nor advances the generation.
  EXPECT_EQ(namespace_->namespaceGeneration(), 0);
}

TEST_F(JournalNamespaceTest, CreatesFilesAndFoldersThatExistOnlyHere) {
  const FileEntry file = ns().localCreate("/f", false);
  EXPECT_EQ(file.kind, "file");
  EXPECT_EQ(file.size, 0);
  EXPECT_EQ(file.mode, 0644);
  EXPECT_EQ(file.xattrs, "{}");
  EXPECT_TRUE(Uuid::parse(file.inode)) << file.inode;
  // The clock belongs to the test and stands still between calls, so times can be compared exactly
  // here and in the commands.
  EXPECT_EQ(file.modified, clock_.wallSeconds());
  EXPECT_EQ(commandOf(file), (C::Create{"/f", false, clock_.wallSeconds()}));
  EXPECT_TRUE(ns().isLocallyModified(file.inode));

  const FileEntry folder = ns().localCreate("/d", true);
  EXPECT_EQ(folder.mode, 0755);
  EXPECT_TRUE(ns().localChildren(folder.inode).empty());
  ns().localCreate("/d/inside", false);  // a new folder is listed at once

  // A taken path refuses a folder as well as a file; the kind makes no difference.
  EXPECT_KESSA_FAILURE(ns().localCreate("/f", true), KessaFailure::kConflict,
                       Ops::kDestinationExists);
  EXPECT_KESSA_FAILURE(ns().localCreate("/missing/x", false), KessaFailure::kNotFound,
                       NamespaceStore::kParentMissing);
  // A parent that is a file is reported just like one that does not exist.
  EXPECT_KESSA_FAILURE(ns().localCreate("/f/x", false), KessaFailure::kNotFound,
                       NamespaceStore::kParentMissing);
  EXPECT_KESSA_FAILURE(ns().localCreate("/a//b", false), KessaFailure::kInvalidInput,
                       "Invalid journal path or write size.");

  // A deleted node does not hold its path: a new file there is a new node.
  ns().localDelete(file.inode);
  const FileEntry again = ns().localCreate("/f", false);
  EXPECT_NE(again.inode, file.inode);
  // With `true` the lookup by inode also finds deleted nodes, so the old /f stays reachable beside
  // the new one.
  EXPECT_TRUE(ns().localEntry(file.inode, true).inode == file.inode);
}

TEST_F(JournalNamespaceTest, EachChangeExpectsTheOneBeforeIt) {
  const FileEntry file = ns().localCreate("/f", false);
  // Moves the time on so that the writes carry a time other than the create's.
  clock_.advance(5);
  const FileEntry first = ns().localWrite(file.inode, 0, bytesOf("hello"));
  const FileEntry second = ns().localWrite(file.inode, 2, bytesOf("y"));
  // The write ends at 2 + 1 = 3, short of the 5 bytes already there, so the size stays 5.
  EXPECT_EQ(second.size, 5);  // a write inside the file never shrinks it
  EXPECT_EQ(second.modified, clock_.wallSeconds());
  // The chain runs create, first write, second write: each command expects the result of the
  // change just before it, not the service's version.
  EXPECT_EQ(commandOf(first),
            (C::Write{"/f", JournalVersion::result(changeOf(file)), 0, clock_.wallSeconds()}));
  EXPECT_EQ(commandOf(second),
            (C::Write{"/f", JournalVersion::result(changeOf(first)), 2, clock_.wallSeconds()}));

  // No bytes: nothing journaled, unless the offset is invalid.
  const std::string before = tables();
  // Offset 9 lies beyond the end at 5, yet with no bytes the file does not grow and the entry
  // keeps its head.
  EXPECT_EQ(ns().localWrite(file.inode, 9, {}), second);
  EXPECT_EQ(tables(), before);
  // The offset is checked before the empty write is let through.
  EXPECT_KESSA_FAILURE(ns().localWrite(file.inode, -1, {}), KessaFailure::kInvalidInput,
                       "Invalid journal write range.");

  const FileEntry cut = ns().localTruncate(file.inode, 5);  // to its own size, still journaled
  EXPECT_EQ(commandOf(cut),
            (C::Truncate{"/f", JournalVersion::result(changeOf(second)), 5, clock_.wallSeconds()}));
  // With neither a mode nor attributes given, both the mode and the modified time stay as they
  // were.
  const FileEntry same = ns().localMetadata(file.inode, std::nullopt, std::nullopt);
  EXPECT_EQ(same.mode, cut.mode);
  EXPECT_EQ(same.modified, cut.modified);
  const FileEntry marked =
      ns().localMetadata(file.inode, 0600, std::map<std::string, std::string>{{"k", "v"}});
  EXPECT_EQ(marked.mode, 0600);
  // Attributes are kept in the entry as the text of a JSON object; a new file has "{}".
  EXPECT_EQ(marked.xattrs, R"({"k":"v"})");
  EXPECT_EQ(ns().localSetModified(file.inode, 1234.5).modified, 1234.5);

  const FileEntry folder = ns().localCreate("/d", true);
  EXPECT_KESSA_FAILURE(ns().localWrite(folder.inode, 0, bytesOf("x")), KessaFailure::kInvalidInput,
                       Ops::kWriteToFolder);
  EXPECT_KESSA_FAILURE(ns().localTruncate(folder.inode, 0), KessaFailure::kInvalidInput,
                       Ops::kTruncateFolder);
  EXPECT_KESSA_FAILURE(ns().localWrite("no-such-inode", 0, bytesOf("x")), KessaFailure::kNotFound,
                       NamespaceStore::kNotFound);
}

TEST_F(JournalNamespaceTest, DeletesFilesAndOnlyEmptyListedFolders) {
  service().model().addFolder(drive_, "/remote");
  ASSERT_TRUE(browse("/"));
  // The root's listing made this folder known, but its own children were never browsed. Whether it
  // is empty cannot be told, so the delete is unavailable, not a conflict.
  const FileEntry unlisted = ns().localEntry("/remote");
  EXPECT_KESSA_FAILURE(ns().localDelete(unlisted.inode), KessaFailure::kUnavailable,
                       Ops::kNotLoaded);
  const FileEntry folder = ns().localCreate("/d", true);
  const FileEntry inside = ns().localCreate("/d/x", false);
  // Once the child is deleted it no longer counts, and the same call on the folder succeeds below.
  EXPECT_KESSA_FAILURE(ns().localDelete(folder.inode), KessaFailure::kConflict, Ops::kNotEmpty);
  ns().localDelete(inside.inode);
  ns().localDelete(folder.inode);
  EXPECT_KESSA_FAILURE(ns().localEntry("/d"), KessaFailure::kNotFound, NamespaceStore::kNotFound);
  // The removed folder is still found by inode, and its head names a pending local change.
  EXPECT_TRUE(ns().localEntry(folder.inode, true).head->starts_with("local:"));
  EXPECT_KESSA_FAILURE(ns().isLocallyModified(folder.inode), KessaFailure::kNotFound,
                       NamespaceStore::kNotFound);
}

TEST_F(JournalNamespaceTest, RenamesFollowTheirRules) {
  const FileEntry a = ns().localCreate("/a", true);
  const FileEntry x = ns().localCreate("/a/x", true);
  const FileEntry y = ns().localCreate("/a/x/y", false);
  const FileEntry gone = ns().localCreate("/a/gone", false);
  // Deleted before the folder moves, to show at the end that a rename leaves removed children
  // alone.
  ns().localDelete(gone.inode);
  const FileEntry f = ns().localCreate("/f", false);
  const FileEntry g = ns().localCreate("/g", false);

  const std::string before = tables();
  // A rename to the file's own path returns the entry unchanged and journals nothing.
  EXPECT_EQ(ns().localRename(f.inode, "/f"), ns().localEntry(f.inode, false));
  EXPECT_EQ(tables(), before);

  struct Refusal {
    std::string inode;
    std::string destination;
    // The inode the caller believes is at the destination; without it, an occupied destination is
    // refused.
    std::optional<std::string> replacing;
    std::string ending;
  };
  // Replacement works only from file to file and only for the node named: /g with the inode of /a
  // fails because another node is there, /a and /g in turn fail on mixed kinds, and /free fails
  // with 412 because the file to be replaced is not at that path.
  const Refusal refusals[] = {
      {a.inode, "/a/b", std::nullopt, std::string("409 ") + Ops::kIntoItself},
      {f.inode, "/f/b", std::nullopt, std::string("409 ") + Ops::kIntoItself},
      {f.inode, "/g", std::nullopt, std::string("409 ") + Ops::kDestinationExists},
      {f.inode, "/g", a.inode, std::string("409 ") + Ops::kDestinationExists},
      {f.inode, "/a", a.inode, std::string("409 ") + Ops::kDestinationExists},
      {a.inode, "/g", g.inode, std::string("409 ") + Ops::kDestinationExists},
      {f.inode, "/free", g.inode, std::string("412 ") + Ops::kReplacedChanged},
      {f.inode, "/none/f", std::nullopt, std::string("404 ") + NamespaceStore::kParentMissing},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.destination);
    EXPECT_EQ(testing::endingOf([&] { ns().localRename(r.inode, r.destination, r.replacing); }),
              r.ending);
    EXPECT_EQ(tables(), before);
  }

  // Replacing a file: the old one leaves, barred by the rename, whose command names its version.
  const FileEntry moved = ns().localRename(f.inode, "/g", g.inode);
  EXPECT_EQ(moved.path, "/g");
  // The command carries two expected versions, one for the file that moves and one for the file it
  // replaces.
  EXPECT_EQ(commandOf(moved), (C::Rename{"/f", JournalVersion::result(changeOf(f)), "/g",
                                         JournalVersion::result(changeOf(g))}));
  EXPECT_KESSA_FAILURE(ns().localEntry(g.inode, false), KessaFailure::kNotFound,
                       NamespaceStore::kNotFound);
  EXPECT_EQ(ns().localEntry("/g").inode, f.inode);

  // A folder carries its live subtree; a deleted child keeps its old path.
  ns().localRename(a.inode, "/ab");
  // "/ab" begins with the text "/a" but lies outside that folder, so the move is allowed, and
  // "/a/x" becomes "/ab/x".
  EXPECT_EQ(ns().localEntry(x.inode, false).path, "/ab/x");
  EXPECT_EQ(ns().localEntry(y.inode, false).path, "/ab/x/y");
  EXPECT_EQ(ns().localEntry(gone.inode, true).path, "/a/gone");
}

// A listing fetched before a local change cannot undo it; one without a generation is merged
// and still keeps the pending file.
TEST_F(JournalNamespaceTest, ListingsNeverHideLocalChanges) {
  service().model().addFile(drive_, "/clean", bytesOf("c"));
  ASSERT_TRUE(browse("/"));
  const FileEntry root = remote("/");
  const auto listing = client_->files(drive_, "/", "", false);
  // Taken before the create below, which advances it and so makes the fetched listing out of date.
  const std::int64_t generation = namespace_->namespaceGeneration();
  const FileEntry created = ns().localCreate("/new", false);
  const std::string before = tables();
  // False means the listing was turned away whole and the tables stay as they were.
  EXPECT_FALSE(namespace_->remember(listing, root, generation));
  EXPECT_EQ(tables(), before);

  // An empty listing drops /clean, which has no local change, while /new stays because its create
  // is still pending.
  EXPECT_TRUE(namespace_->remember({}, root));
  const auto children = ns().localChildren(ns().localEntry("/").inode);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0].inode, created.inode);
  EXPECT_KESSA_FAILURE(ns().localEntry("/clean"), KessaFailure::kNotFound,
                       NamespaceStore::kNotFound);
}

// A complete listing merged again and again while local changes land in its folder (the
// folder's rows are read before the merge takes the journal's lock): every merge keeps each
// change, whichever way the two interleave.
TEST_F(JournalNamespaceTest, ListingsMergedWhileTheirFolderChangesKeepEveryLocalChange) {
  // In its first 40 rounds the writer also touches a listed file, deleting the even ones and
  // writing to the odd ones; the last 20 rounds only create.
  constexpr int kListed = 40;
  constexpr int kCreated = 60;
  service().model().addFolder(drive_, "/big");
  for (int index = 0; index < kListed; ++index) {
    service().model().addFile(drive_, "/big/r" + std::to_string(index), bytesOf("r"));
  }
  ASSERT_TRUE(browse("/"));
  ASSERT_TRUE(browse("/big"));
  const auto listing = client_->files(drive_, "/big", "", false);
  const FileEntry big = remote("/big");
  std::map<std::string, std::string> expected;  // name -> inode
  // The odd files survive, and their inodes are noted before any merge, so a merge that replaced a
  // node with a new one would show up.
  for (int index = 1; index < kListed; index += 2) {
    const std::string name = "r" + std::to_string(index);
    expected[name] = ns().localEntry("/big/" + name).inode;
  }
  std::atomic<bool> done = false;
  // Only the writer touches `expected` while it runs; the main thread reads the map again after
  // the join, so it needs no lock.
  std::thread writer([&] {
    for (int index = 0; index < kCreated; ++index) {
      const std::string name = "l" + std::to_string(index);
      expected[name] = ns().localCreate("/big/" + name, false).inode;
      if (index >= kListed) continue;
      const FileEntry listed = ns().localEntry("/big/r" + std::to_string(index));
      if (index % 2 == 0) {
        ns().localDelete(listed.inode);
      } else {
        ns().localWrite(listed.inode, 0, bytesOf("w"));
      }
    }
    done = true;
  });
  int merges = 0;
  // Merges at least twice even if the writer finishes before the loop begins.
  while (!done.load() || merges < 2) {
    // No generation is passed, so this old listing is merged each time instead of being refused as
    // out of date.
    EXPECT_TRUE(ns().remember(listing, big));
    ++merges;
  }
  writer.join();
  // One more merge with every local change in place; the listing still names the deleted files and
  // must not bring them back.
  EXPECT_TRUE(ns().remember(listing, big));

  std::map<std::string, std::string> found;
  for (const FileEntry& child : ns().localChildren(ns().localEntry("/big").inode)) {
    found[child.name()] = child.inode;
  }
  // 80 names remain: the 60 created here and the 20 odd files from the listing.
  EXPECT_EQ(found, expected);
  for (int index = 1; index < kListed; index += 2) {
    // The listing holds the bytes from before the write, so a merge must not mark the file as
    // unchanged.
    EXPECT_TRUE(ns().isLocallyModified(expected["r" + std::to_string(index)])) << index;
  }
}

// The base of a file the user has not changed is what it reads as; every other node has none.
TEST_F(JournalNamespaceTest, OnlyAnUnchangedListedFileShowsItsBaseUnchanged) {
  for (const char* path : {"/clean", "/written", "/removed"}) {
    service().model().addFile(drive_, path, bytesOf("abc"));
  }
  ASSERT_TRUE(browse("/"));
  const FileEntry clean = ns().localEntry("/clean");
  const FileEntry written = ns().localEntry("/written");
  ns().localWrite(written.inode, 0, bytesOf("x"));
  const FileEntry removed = ns().localEntry("/removed");
  ns().localDelete(removed.inode);
  const FileEntry created = ns().localCreate("/created", false);

  const std::optional<FileEntry> base = ns().unchangedBase(clean.inode);
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(*base, remote("/clean"));
  // Covers a written, a removed and a locally created file; an unknown inode gives no base either,
  // instead of a failure.
  for (const std::string& inode :
       {written.inode, removed.inode, created.inode, std::string("no-such-inode")}) {
    SCOPED_TRACE(inode);
    EXPECT_FALSE(ns().unchangedBase(inode).has_value());
  }
}

// A read of unchanged bytes looks its base up, a mount read its file's node, and every request
// its entries and folders, without the journal's lock, which a replay holds across its commit and
// a local change across its sync: all answer while the lock is held, and see what the last commit
// left.
TEST_F(JournalNamespaceTest, TheUnchangedBaseAndTheNodeAreFoundWhileTheJournalIsHeld) {
  service().model().addFile(drive_, "/clean", bytesOf("abc"));
  ASSERT_TRUE(browse("/"));
  const FileEntry clean = ns().localEntry("/clean");
  const std::string root = ns().localEntry("/").inode;
  std::atomic<bool> answered = false;
  std::optional<FileEntry> base;
  std::optional<NamespaceNode> node;
  std::optional<FileEntry> byPath;
  std::optional<FileEntry> byInode;
  // Declared outside the locked body so that it can be joined after the lock is released. Joining
  // inside would never return if a lookup waited for that lock.
  std::thread reader;
  journal_->exclusive([&](HeldJournal&) {
    reader = std::thread([&] {
      // The results are plain variables, read by the main thread only after the join; the atomic
      // flag is all it looks at before that.
      base = ns().unchangedBase(clean.inode);
      node = ns().committedNode(clean.inode);
      byPath = ns().localEntry("/clean");
      byInode = ns().localEntry(clean.inode, false);
      ns().requireListed(root);
      answered = true;
    });
    // Had a lookup taken the journal's lock, it would wait for this body to end.
    EXPECT_TRUE(testing::eventually([&] { return answered.load(); }));
  });
  reader.join();
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(*base, remote("/clean"));
  ASSERT_TRUE(node.has_value());
  // A node holds both views, the local entry and the service's base; with nothing pending it is
  // not dirty.
  EXPECT_EQ(node->entry, clean);
  EXPECT_EQ(node->base, remote("/clean"));
  EXPECT_FALSE(node->dirty());
  EXPECT_EQ(byPath, clean);
  EXPECT_EQ(byInode, clean);
  EXPECT_FALSE(ns().committedNode("no-such-inode").has_value());

  ns().localWrite(clean.inode, 0, bytesOf("x"));
  EXPECT_FALSE(ns().unchangedBase(clean.inode).has_value()) << "the write's commit is seen";
  EXPECT_TRUE(ns().committedNode(clean.inode)->dirty());
  ns().localDelete(clean.inode);
  EXPECT_TRUE(ns().committedNode(clean.inode)->deleted) << "a removed node is still found";
  EXPECT_EQ(ns().localEntry(clean.inode, true).inode, clean.inode);
  EXPECT_KESSA_FAILURE(ns().localEntry(clean.inode, false), KessaFailure::kNotFound,
                       NamespaceStore::kNotFound);
  EXPECT_KESSA_FAILURE(ns().localEntry("/clean"), KessaFailure::kNotFound,
                       NamespaceStore::kNotFound);
  // The lookup takes no lock but still needs the open database, so after the close it fails
  // instead of answering from memory.
  journal_->close();
  EXPECT_KESSA_FAILURE(ns().unchangedBase(clean.inode), KessaFailure::kConflict,
                       JournalDatabase::kClosed);
}

TEST_F(JournalNamespaceTest, ChildrenComeSortedByCodePoint) {
  const FileEntry root = ns().localEntry("/");
  // Created out of order, with mixed case and one name outside ASCII, so that the order of
  // creation cannot pass for sorting.
  for (const char* name : {"/a", "/C", "/B", "/\xC3\xA9", "/e"}) ns().localCreate(name, false);
  std::vector<std::string> names;
  for (const FileEntry& child : ns().localChildren(root.inode)) names.push_back(child.name());
  // The code points are 0x42, 0x43, 0x61, 0x65 and 0xE9, so capitals come before small letters
  // whatever the locale.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "C", "a", "e", "\xC3\xA9"}));

  const FileEntry file = ns().localEntry("/a");
  // Asking a file for children gives the same failure as asking a folder that was never browsed.
  EXPECT_KESSA_FAILURE(ns().localChildren(file.inode), KessaFailure::kUnavailable, Ops::kNotLoaded);
  service().model().addFolder(drive_, "/remote");
  ASSERT_TRUE(browse("/"));
  // Browsing the root lists /remote itself but not what is in it, so its children stay unavailable
  // instead of appearing empty.
  EXPECT_KESSA_FAILURE(ns().localChildren(ns().localEntry("/remote").inode),
                       KessaFailure::kUnavailable, Ops::kNotLoaded);
}

}  // namespace
}  // namespace kessa
