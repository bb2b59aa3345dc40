/*
 * Feeds listings of the service's folders into the saved tree and checks which nodes are added,
 * moved, forgotten or kept because a local change is pending. Most steps go through the fixture,
 * which runs each one in its own write transaction, and the results are read back by inode, since
 * paths change under a move. A refusal comes either as false or as a failure, and the tests then
 * compare the text of the tables before and after to show that nothing was written. The last two
 * tests look at the cost of a merge: which rows a refresh writes, and which nodes go when the room
 * runs out.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "KessaCore/namespace/NamespaceMerge.h"
#include "tests/KessaCore/namespace/NamespaceFixture.h"
#include "tests/support/Failures.h"

namespace kessa {
namespace {

using testing::NamespaceFixture;
using testing::remoteEntry;
using testing::remoteFolder;

// Taken before and after a listing, two equal texts show that a refusal left nodes, links, state
// and queue as they were.
std::string everything(NamespaceFixture& fixture) { return fixture.tables(); }

// Returns forgotten nodes too, so a test can read their `deleted` flag. An inode that has no row
// at all fails with kNotFound, which is how tests tell "forgotten" from "never stored".
NamespaceNode nodeOf(NamespaceFixture& fixture, const std::string& inode) {
  return fixture.transaction([&] { return fixture.store().require(inode, true); });
}

// Marks the node as holding a pending change of its own.
void makeDirty(NamespaceFixture& fixture, const std::string& inode) {
  fixture.transaction([&] {
    NamespaceNode node = fixture.store().require(inode, true);
    // No command with this id is queued. A `last` that is set is enough for the merge to treat the
    // node as pending.
    node.last = Uuid::random();
    fixture.store().save(node);
  });
}

// A node made on this device, pending: no base.
void createLocally(NamespaceFixture& fixture, const std::string& path, const std::string& inode) {
  fixture.transaction([&] {
    FileEntry entry = remoteEntry(path, inode);
    entry.head = "local:x";
    // Saved without a base and with `last` set, so the node is pending and no listing has ever
    // named it. Saving it this way does not raise the generation.
    fixture.store().save(NamespaceNode{.entry = entry, .last = Uuid::random()});
  });
}

class NamespaceMergeTest : public ::testing::Test {
 protected:
  // Gives every test a root that is already listed and empty, so the listings that follow are
  // merged into a known folder.
  void SetUp() override { ASSERT_TRUE(fixture.list(root, {})); }

  NamespaceFixture fixture;
  const FileEntry root = remoteFolder("/", "R");
};

TEST_F(NamespaceMergeTest, AListingForgetsVanishedCleanFilesAndKeepsPendingOnes) {
  ASSERT_TRUE(fixture.list(root, {remoteEntry("/clean", "C"), remoteEntry("/dirty", "D")}));
  makeDirty(fixture, "D");
  createLocally(fixture, "/new", "N");
  // An empty listing says that all the children are gone. Only C may go: D has a pending change,
  // and N was never at the service, so its absence there means nothing.
  ASSERT_TRUE(fixture.list(root, {}));
  EXPECT_TRUE(nodeOf(fixture, "C").deleted);
  EXPECT_FALSE(nodeOf(fixture, "D").deleted);
  EXPECT_FALSE(nodeOf(fixture, "N").deleted);
  // The forgotten node keeps its row and base, and a later listing revives it.
  ASSERT_TRUE(fixture.list(root, {remoteEntry("/clean", "C", "file", 9)}));
  EXPECT_FALSE(nodeOf(fixture, "C").deleted);
  EXPECT_EQ(nodeOf(fixture, "C").entry.size, 9);
}

TEST_F(NamespaceMergeTest, AListingTakenBeforeAChangeIsRefusedWithItsGeneration) {
  // Stands for the moment a listing is asked for; the two steps after it are a local change made
  // while the answer is on its way.
  const std::int64_t before = fixture.transaction([&] { return fixture.store().generation(); });
  createLocally(fixture, "/new", "N");
  fixture.transaction([&] { fixture.store().raiseGeneration(); });
  const auto rows = everything(fixture);
  // The listing is older than the tree, so it is turned down with false rather than a failure.
  // Merging it could undo what has changed since.
  EXPECT_FALSE(fixture.list(root, {remoteEntry("/other", "O")}, before));
  EXPECT_EQ(everything(fixture), rows);
  // Without a generation there is no such check and the same listing is merged. The pending N
  // stays although the listing lacks it.
  EXPECT_TRUE(fixture.list(root, {remoteEntry("/other", "O")}));
  EXPECT_FALSE(nodeOf(fixture, "N").deleted);
  // One step for the raise above and one for the merged listing. The refused listing added none.
  EXPECT_EQ(fixture.transaction([&] { return fixture.store().generation(); }), before + 2);
}

TEST_F(NamespaceMergeTest, ARemoteRenameKeepsTheNodeAndRefreshesItsBase) {
  ASSERT_TRUE(fixture.list(root, {remoteEntry("/a", "A")}));
  // The same inode at another path is a rename, not one file gone and another made. The base moves
  // along with the entry, or the clean node would seem to differ from the service's version.
  ASSERT_TRUE(fixture.list(root, {remoteEntry("/b", "A", "file", 4)}));
  const NamespaceNode node = nodeOf(fixture, "A");
  EXPECT_EQ(node.entry.path, "/b");
  EXPECT_EQ(node.base->path, "/b");
  EXPECT_EQ(node.entry.size, 4);
  EXPECT_FALSE(node.deleted);
}

TEST_F(NamespaceMergeTest, ARemoteFolderMoveCarriesItsWholeSubtree) {
  const FileEntry d = remoteFolder("/d", "D"), x = remoteFolder("/d/x", "X");
  const FileEntry e = remoteFolder("/e", "E");
  ASSERT_TRUE(fixture.list(root, {d, e}));
  ASSERT_TRUE(fixture.list(d, {x}));
  ASSERT_TRUE(fixture.list(x, {remoteEntry("/d/x/y", "Y")}));
  // Puts a clean file S at /e/d, which the next listing replaces with the folder S2 at the same
  // path.
  ASSERT_TRUE(fixture.list(e, {remoteEntry("/e/d", "S"), remoteEntry("/e/z", "Z")}));
  // A stale node at the new place of a moved descendant gives way, unless it is pending.
  ASSERT_TRUE(fixture.list(e, {remoteFolder("/e/d", "S2"), remoteEntry("/e/z", "Z")}));
  ASSERT_TRUE(fixture.list(remoteFolder("/e/d", "S2"), {remoteEntry("/e/d/x", "Q")}));

  // The listing names only D, now at /e/d. X and Y follow by having the front of their paths
  // replaced, so /d/x/y becomes /e/d/x/y, without a listing of either folder and without a new one
  // of the root.
  ASSERT_TRUE(fixture.list(e, {remoteFolder("/e/d", "D"), remoteEntry("/e/z", "Z")}));
  EXPECT_EQ(nodeOf(fixture, "D").entry.path, "/e/d");
  EXPECT_EQ(nodeOf(fixture, "X").entry.path, "/e/d/x");
  EXPECT_EQ(nodeOf(fixture, "X").base->path, "/e/d/x");
  EXPECT_EQ(nodeOf(fixture, "Y").entry.path, "/e/d/x/y");
  // S2 stood where D arrives and Q where X arrives. Both are clean, so they are marked deleted
  // instead of blocking the move.
  EXPECT_TRUE(nodeOf(fixture, "S2").deleted);
  EXPECT_TRUE(nodeOf(fixture, "Q").deleted);
}

TEST_F(NamespaceMergeTest, ARemoteFolderMoveOntoAPendingNodeFails) {
  const FileEntry d = remoteFolder("/d", "D"), e = remoteFolder("/e", "E");
  ASSERT_TRUE(fixture.list(root, {d, e}));
  ASSERT_TRUE(fixture.list(d, {remoteEntry("/d/x", "X")}));
  // A single entry remembered without its folder, with a pending change of its own.
  ASSERT_TRUE(fixture.transaction(
      [&] { return fixture.merge().rememberEntries({remoteEntry("/e/d/x", "P")}, {}, {}, {}); }));
  makeDirty(fixture, "P");
  const auto rows = everything(fixture);
  // The clash lies below the listed entry: moving D to /e/d would take X to /e/d/x, where P has a
  // pending change. The failure rolls back the whole listing, so D does not move without its
  // child.
  EXPECT_KESSA_FAILURE(fixture.list(e, {remoteFolder("/e/d", "D")}), KessaFailure::kConflict,
                       NamespaceMerge::kMoveConflict);
  EXPECT_EQ(everything(fixture), rows);
}

TEST_F(NamespaceMergeTest, AFolderThatMovedWhileHoldingPendingChangesIsRefused) {
  const FileEntry d = remoteFolder("/d", "D");
  ASSERT_TRUE(fixture.list(root, {d}));
  ASSERT_TRUE(fixture.list(d, {remoteEntry("/d/f", "F")}));
  makeDirty(fixture, "F");
  const auto rows = everything(fixture);
  // The listing gives D a new path while F, saved below the old one, has a pending change. It is
  // turned down with false, not a failure, and D and F keep their places.
  EXPECT_FALSE(fixture.list(remoteFolder("/moved", "D"), {}));
  EXPECT_EQ(everything(fixture), rows);
}

TEST_F(NamespaceMergeTest, ARemoteEntryNeverDisplacesAPendingLocalFile) {
  createLocally(fixture, "/f", "L");
  // The listing as a whole is accepted; only the entry whose path is taken by the pending L is
  // passed over.
  ASSERT_TRUE(fixture.list(root, {remoteEntry("/f", "F")}));
  EXPECT_EQ(nodeOf(fixture, "L").entry.path, "/f");
  EXPECT_FALSE(nodeOf(fixture, "L").deleted);
  // F was not stored under some other name or as a deleted node: it has no row.
  EXPECT_KESSA_FAILURE(nodeOf(fixture, "F"), KessaFailure::kNotFound, NamespaceStore::kNotFound);
}

TEST_F(NamespaceMergeTest, RefusesListingsAndEntriesThatCannotBe) {
  // Starts from an entry the merge would accept and spoils one field, so that each case fails for
  // that reason alone.
  const auto entry = [](auto change) {
    FileEntry e = remoteEntry("/f", "F");
    change(e);
    return e;
  };
  struct Case {
    const char* name;
    std::vector<FileEntry> entries;
    FileEntry directory;
    // The expected failure as text, its status followed by its message, which is the form endingOf
    // gives.
    std::string ending;
  };
  const std::string invalid = std::string("422 ") + NamespaceMerge::kInvalidEntry;
  const std::string mismatch = std::string("422 ") + NamespaceMerge::kListingMismatch;
  // Five cases spoil a field of a child and one lists a folder whose own entry is a file. In the
  // last two each child is valid by itself, but two share a path or an inode, so the listing
  // contradicts itself and fails as a mismatch.
  const Case cases[] = {
      {"empty inode", {entry([](FileEntry& e) { e.inode = ""; })}, root, invalid},
      {"negative size", {entry([](FileEntry& e) { e.size = -1; })}, root, invalid},
      {"endless date",
       {entry([](FileEntry& e) { e.modified = std::numeric_limits<double>::infinity(); })},
       root,
       invalid},
      {"unknown kind", {entry([](FileEntry& e) { e.kind = "link"; })}, root, invalid},
      {"another drive", {entry([](FileEntry& e) { e.drive = "elsewhere"; })}, root, invalid},
      {"a file at the root", {}, remoteEntry("/", "R"), invalid},
      {"two of one name", {remoteEntry("/f", "F"), remoteEntry("/f", "G")}, root, mismatch},
      {"two of one inode", {remoteEntry("/f", "F"), remoteEntry("/g", "F")}, root, mismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = everything(fixture);
    EXPECT_EQ(testing::endingOf([&] { fixture.list(c.directory, c.entries); }), c.ending);
    // One bad entry refuses the listing as a whole, before any row is changed for good.
    EXPECT_EQ(everything(fixture), rows);
  }
}

// Names no path element can be are left out, with the paths told, and the rest is merged: a
// name holding "/" shows as an entry below the listed folder.
TEST_F(NamespaceMergeTest, EntriesNoPathCanHoldAreLeftOutAndTheRestMerged) {
  const std::vector<std::string> unservable = {
      "/..", "/.", "/", "//", "/a\x01b", "/" + std::string(256, 'n'), "/a/f"};
  std::vector<FileEntry> entries = {remoteEntry("/f", "F")};
  for (std::size_t index = 0; index < unservable.size(); ++index) {
    // Inodes run from U0 for "/.." to U6 for "/a/f", so each bad entry could be looked up if it
    // were stored.
    entries.push_back(remoteEntry(unservable[index], "U" + std::to_string(index)));
  }
  std::vector<std::string> leftOut;
  EXPECT_TRUE(fixture.transaction([&] {
    return fixture.merge().rememberEntries(entries, root, std::nullopt, std::nullopt, nullptr,
                                           &leftOut);
  }));
  // The paths are told in the order of the listing and exactly as they came.
  EXPECT_EQ(leftOut, unservable);
  EXPECT_EQ(nodeOf(fixture, "F").entry.path, "/f");
  EXPECT_KESSA_FAILURE(nodeOf(fixture, "U0"), KessaFailure::kNotFound, NamespaceStore::kNotFound);

  // Without a folder, a single entry below others is no name with "/": only bad paths go.
  leftOut.clear();
  EXPECT_TRUE(fixture.transaction([&] {
    return fixture.merge().rememberEntries({remoteEntry("/a//b", "E")}, std::nullopt, std::nullopt,
                                           std::nullopt, nullptr, &leftOut);
  }));
  // The path has an empty element between its two slashes, so it is bad wherever it stands.
  EXPECT_EQ(leftOut, std::vector<std::string>{"/a//b"});
}

TEST_F(NamespaceMergeTest, NodesObservedAfterAListingAreLeftAlone) {
  const double now = fixture.clock().wallSeconds();
  ASSERT_TRUE(fixture.list(root, {remoteEntry("/f", "F", "file", 1)}));
  EXPECT_TRUE(fixture.transaction([&] {
    // This listing is dated ten seconds before the node was last observed. The call still returns
    // true, but the size of 2 is older news than the saved 1 and must not replace it.
    return fixture.merge().rememberEntries({remoteEntry("/f", "F", "file", 2)}, root, std::nullopt,
                                           now - 10);
  }));
  EXPECT_EQ(nodeOf(fixture, "F").entry.size, 1);
}

TEST_F(NamespaceMergeTest, OfflineListingsOnlyAddWhatIsNewUnlessTheyAreNewer) {
  const double now = fixture.clock().wallSeconds();
  const FileEntry d = remoteFolder("/d", "D");
  ASSERT_TRUE(fixture.list(root, {d}));
  // Makes A known without listing its folder, so D has a child while it still counts as never
  // listed.
  ASSERT_TRUE(fixture.transaction(
      [&] { return fixture.merge().rememberEntries({remoteEntry("/d/a", "A")}, {}, {}, {}); }));
  const auto remember = [&](const OfflineDirectory& listing) {
    fixture.transaction([&] { fixture.merge().rememberOfflineDirectory(listing); });
  };
  const OfflineDirectory stale{
      .entry = d,
      .children = {remoteEntry("/d/a", "A", "file", 5), remoteEntry("/d/b", "B")},
      .observedAt = now - 100};

  // The folder was never listed: only the unseen child comes in, and the folder is listed.
  remember(stale);
  EXPECT_TRUE(nodeOf(fixture, "D").listed);
  // The stale listing says 5, but A was already known from a later observation and keeps its 0.
  EXPECT_EQ(nodeOf(fixture, "A").entry.size, 0);
  EXPECT_FALSE(nodeOf(fixture, "B").deleted);

  // Listed now, a stale listing changes nothing at all.
  const auto rows = everything(fixture);
  // Both listings are empty and would forget A and B if they were merged. The first is older than
  // what is saved, and the second has no date, so it cannot be shown to be newer.
  remember(OfflineDirectory{.entry = d, .children = {}, .observedAt = now - 50});
  remember(OfflineDirectory{.entry = d, .children = {}, .observedAt = std::nullopt});
  EXPECT_EQ(everything(fixture), rows);

  // A newer one is merged in full with its own date; nodes observed after it stay.
  fixture.clock().advance(100);
  // The clock stands at now + 100, so L is observed after the listing below, which is dated now +
  // 50.
  fixture.transaction(
      [&] { fixture.merge().rememberEntries({remoteEntry("/d/late", "L")}, {}, {}, {}); });
  remember(OfflineDirectory{
      .entry = d, .children = {remoteEntry("/d/a", "A", "file", 7)}, .observedAt = now + 50});
  EXPECT_EQ(nodeOf(fixture, "A").entry.size, 7);
  // The node takes the listing's date and not the clock's, so a later comparison knows how old the
  // data really is.
  EXPECT_EQ(nodeOf(fixture, "A").observedAt, now + 50);
  // B is missing from the newer listing and was observed before it, so it is forgotten. L is
  // missing too, but was observed after it and stays.
  EXPECT_TRUE(nodeOf(fixture, "B").deleted);
  EXPECT_FALSE(nodeOf(fixture, "L").deleted);

  // A child outside the folder is a name no path element can be: left out, as in a listing.
  std::vector<std::string> leftOut;
  fixture.transaction([&] {
    fixture.merge().rememberOfflineDirectory(
        OfflineDirectory{.entry = d, .children = {remoteEntry("/elsewhere/x", "X")}}, &leftOut);
  });
  EXPECT_EQ(leftOut, std::vector<std::string>{"/elsewhere/x"});
  // A file given as the listed folder fails with the store's integrity message here, while a live
  // listing of a file at the root fails as an invalid entry.
  EXPECT_KESSA_FAILURE(remember(OfflineDirectory{.entry = remoteEntry("/d", "D"), .children = {}}),
                       KessaFailure::kInvalidData, NamespaceStore::kIntegrity);
}

// The inodes of the fs_nodes rows written (inserted or updated, however the statement names it)
// since the last call, counted by triggers in the journal's own database.
class NodeWrites {
 public:
  // The triggers write in the same transaction as the row they watch, so a change that is rolled
  // back leaves no record. Rows saved before this object was made are not counted, and neither is
  // the removal of a row.
  explicit NodeWrites(JournalDatabase& database) : database_(database) {
    database_.query("CREATE TABLE node_writes(inode TEXT NOT NULL)");
    database_.query(
        "CREATE TRIGGER node_inserted AFTER INSERT ON fs_nodes BEGIN "
        "INSERT INTO node_writes VALUES(NEW.inode); END");
    database_.query(
        "CREATE TRIGGER node_updated AFTER UPDATE ON fs_nodes BEGIN "
        "INSERT INTO node_writes VALUES(NEW.inode); END");
  }

  // A set, so a row written twice counts once. Clearing the table makes each call report just the
  // writes since the one before.
  std::set<std::string> taken() {
    std::set<std::string> inodes;
    for (const JournalRow& row : database_.query("SELECT inode FROM node_writes")) {
      inodes.insert(*row.at("inode").ifText());
    }
    database_.query("DELETE FROM node_writes");
    return inodes;
  }

 private:
  JournalDatabase& database_;
};

// Pads the number to four digits, so 10 with the prefix "I" gives "I0010", the form in which the
// cases below name the inodes.
std::string numbered(const char* prefix, int index) {
  char text[16];
  std::snprintf(text, sizeof text, "%s%04d", prefix, index);
  return text;
}

TEST_F(NamespaceMergeTest, ARefreshWritesOnlyTheNodesItChanges) {
  const FileEntry big = remoteFolder("/big", "B");
  ASSERT_TRUE(fixture.list(root, {big}));
  std::vector<FileEntry> children;
  for (int i = 0; i < 1000; ++i) {
    children.push_back(remoteEntry("/big/" + numbered("f", i), numbered("I", i)));
  }
  ASSERT_TRUE(fixture.list(big, children));
  // Made after the first listing, so the thousand inserts that fill the folder are not counted as
  // writes of a refresh.
  NodeWrites writes(fixture.database());

  struct Case {
    const char* name;
    std::function<void(std::vector<FileEntry>&)> change;
    std::set<std::string> written;  // besides the folder's own row, which is always dated
  };
  const Case cases[] = {
      {"the same listing", [](std::vector<FileEntry>&) {}, {}},
      {"one new version, one new file, one gone",
       [](std::vector<FileEntry>& listing) {
         // The new version is I0010. The child at index 500 is I0500, which is written because
         // forgetting a node updates its row. The new file goes in at the end, so it does not
         // shift that index.
         listing[10].head = "v-newer";
         listing[10].size = 5;
         listing.push_back(remoteEntry("/big/new", "NEW"));
         listing.erase(listing.begin() + 500);
       },
       {"I0010", "NEW", "I0500"}},
      {"a remote rename inside the folder",
       [](std::vector<FileEntry>& listing) { listing[20].path = "/big/renamed"; },
       {"I0020"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The changes pile up, since each case edits the same list and the next starts from the
    // result. The third still finds I0020 at index 20, because the second removed a child further
    // down.
    c.change(children);
    const std::int64_t generation =
        fixture.transaction([&] { return fixture.store().generation(); });
    // Passing the present generation puts the refresh through the same check as a listing whose
    // tree has not changed meanwhile.
    ASSERT_TRUE(fixture.list(big, children, generation));
    std::set<std::string> expected = c.written;
    expected.insert("B");
    EXPECT_EQ(writes.taken(), expected);
    // The generation rises by one even when the listing is the same and only the folder's row is
    // written.
    EXPECT_EQ(fixture.transaction([&] { return fixture.store().generation(); }), generation + 1);
    // The tree is the listing, whatever was skipped.
    std::set<std::string> listed;
    for (const FileEntry& child : children)
      listed.insert(child.path + " " + child.head.value_or(""));
    std::set<std::string> tree;
    for (const NamespaceNode& child :
         fixture.transaction([&] { return fixture.store().children("/big"); })) {
      tree.insert(child.entry.path + " " + child.entry.head.value_or(""));
    }
    // Skipping unchanged rows must not lose any: the live children have to match the listing in
    // path and version. The forgotten I0500 is in neither set.
    EXPECT_EQ(tree, listed);
    EXPECT_TRUE(nodeOf(fixture, "B").listed);
  }
}

// A refresh that needs room for a new node drops nodes of other folders, never the unchanged
// children of the folder it lists, which then stays listed and complete.
TEST(NamespaceMergeRoomTest, ARefreshNeverDropsTheUnchangedChildrenItKeeps) {
  // What one node of this test costs: its short entry is charged the base cost and a single
  // kilobyte.
  constexpr std::int64_t kNodeCost = NamespaceNode::kCostBase + NamespaceNode::kCostPerKilobyte;
  // Room for exactly 21 nodes: the root, the two folders, ten files in /a and eight in /b.
  NamespaceFixture fixture(kNodeCost * 21);
  const FileEntry root = remoteFolder("/", "R");
  const FileEntry a = remoteFolder("/a", "A");
  const FileEntry b = remoteFolder("/b", "B");
  ASSERT_TRUE(fixture.list(root, {a, b}));
  std::vector<FileEntry> inA;
  std::vector<FileEntry> inB;
  for (int i = 0; i < 10; ++i)
    inA.push_back(remoteEntry("/a/" + numbered("f", i), numbered("A", i)));
  for (int i = 0; i < 8; ++i)
    inB.push_back(remoteEntry("/b/" + numbered("f", i), numbered("B", i)));
  ASSERT_TRUE(fixture.list(a, inA));
  ASSERT_TRUE(fixture.list(b, inB));
  // Makes sure the room is full to the last node. With any to spare, the next listing would fit
  // and nothing would have to be dropped.
  ASSERT_EQ(fixture.metadataBytes(), kNodeCost * 21);

  inA.push_back(remoteEntry("/a/new", "NEW"));
  // NEW would be the 22nd node, so another has to go. The ten old children of /a are unchanged and
  // are not rewritten, yet they must still count as in use.
  ASSERT_TRUE(fixture.list(a, inA));
  EXPECT_EQ(fixture.transaction([&] { return fixture.store().children("/a"); }).size(), 11u);
  EXPECT_TRUE(nodeOf(fixture, "A").listed);
  EXPECT_LT(fixture.transaction([&] { return fixture.store().children("/b"); }).size(), 8u);
  // With some of its children dropped, /b is no longer complete and must lose its `listed` mark,
  // or the missing files would look as if the service did not have them.
  EXPECT_FALSE(nodeOf(fixture, "B").listed);
}

}  // namespace
}  // namespace kessa
