/*
 * Runs NamespaceStore against real rows through NamespaceFixture and checks what a node costs, how
 * it is written as a record, which lookups find it and when a read is refused. Saves and lookups
 * run inside fixture.transaction, and state is usually read back in a later transaction, so the
 * checks see what was stored rather than what a test still holds. Where the size limit matters,
 * the running total metadataBytes is compared with costSum after the change. Damage is made with
 * plain SQL behind the store's back, and the next read must then end in the integrity failure.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "KessaCore/namespace/NamespaceStore.h"
#include "tests/KessaCore/namespace/NamespaceFixture.h"
#include "tests/support/Failures.h"

namespace kessa {
namespace {

using testing::kNamespaceDrive;
using testing::NamespaceFixture;
using testing::remoteEntry;
using testing::remoteFolder;
using Value = JournalValue;

// Held as a std::string so that "422 " + kIntegrity concatenates; the result is compared with the
// text testing::endingOf returns, status first and message after.
const std::string kIntegrity = NamespaceStore::kIntegrity;

// A clean node exactly as a listing leaves it.
NamespaceNode listedNode(const FileEntry& entry) {
  // The base equals the entry and last stays unset, which is what makes the node clean. For a
  // folder, listed is true, and parent() needs that before it accepts the folder as a parent.
  return NamespaceNode{.base = entry, .entry = entry, .listed = entry.isDirectory()};
}

// A node with a change still waiting: last names that change and makes the node dirty, and the
// head is a fresh local one. It has no base, so tests that need one, or a copy source, add it
// themselves.
NamespaceNode dirtyNode(FileEntry entry) {
  entry.head = "local:" + Uuid::random().text();
  return NamespaceNode{.entry = entry, .last = Uuid::random()};
}

// An entry whose JSON is exactly `length` bytes long, its path padded.
FileEntry entryOfLength(std::size_t length) {
  // The unpadded entry is measured first, with its path already "/", so each added x lengthens the
  // JSON by exactly one byte. The length asked for must be at least the bare length, or the
  // unsigned subtraction wraps; the smallest used here is 200.
  FileEntry entry = remoteEntry("/", "I");
  const std::size_t bare = JsonWriter::write(NamespaceNode::entryJson(entry)).size();
  entry.path = "/" + std::string(length - bare, 'x');
  EXPECT_EQ(JsonWriter::write(NamespaceNode::entryJson(entry)).size(), length);
  return entry;
}

// The expected costs follow 512 + 2048 for each started 1024 bytes of the larger entry: 1024 bytes
// give 2560, 1025 start a second block and give 4608, and 3000 start a third and give 6656. With
// an entry of 200 and a base of 1025, the base decides and the cost is 4608.
TEST(NamespaceStoreTest, ChargesEveryStartedKilobyteOfTheLargerEntry) {
  struct Case {
    std::size_t entryLength;
    std::optional<std::size_t> baseLength;
    std::optional<std::size_t> copyLength;
    std::int64_t cost;
  };
  const Case cases[] = {
      {1024, std::nullopt, std::nullopt, 2560},
      {1025, std::nullopt, std::nullopt, 4608},
      {3000, std::nullopt, std::nullopt, 6656},
      {200, 1025, std::nullopt, 4608},
      {200, std::nullopt, 2049, 6656},
      {200, 300, 5000, 2560},  // a copy source counts only without a base
  };
  for (const Case& c : cases) {
    NamespaceNode node{.entry = entryOfLength(c.entryLength)};
    if (c.baseLength) node.base = entryOfLength(*c.baseLength);
    if (c.copyLength) node.copySource = entryOfLength(*c.copyLength);
    EXPECT_EQ(node.cost(), c.cost) << c.entryLength;
  }
}

TEST(NamespaceStoreTest, StoresRecordsInFieldOrderWithEscapedSlashes) {
  const Uuid last = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  NamespaceNode node{.base = remoteEntry("/a", "I1"),
                     .entry = remoteEntry("/a", "L1"),
                     .last = last,
                     .observedAt = 5.5};
  // Set on the entry only, so the expected text shows both forms: an unset mode leaves its key
  // out, as in the base, and a set one is written last. The missing copy source likewise has no
  // key in the record.
  node.entry.mode = 420;
  const std::string drive = kNamespaceDrive;
  const std::string base = R"({"drive":")" + drive +
                           R"(","path":"\/a","inode":"I1","kind":"file","head":"v-I1","size":0,)"
                           R"("modified":1700000000.0})";
  const std::string entry = R"({"drive":")" + drive +
                            R"(","path":"\/a","inode":"L1","kind":"file","head":"v-L1","size":0,)"
                            R"("modified":1700000000.0,"mode":420})";
  EXPECT_EQ(textOf(node.record()),
            R"({"base":)" + base + R"(,"entry":)" + entry +
                R"(,"last":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","deleted":false,"listed":false,)"
                R"("observedAt":5.5})");
  // Decoding and encoding again must give the same bytes, which covers all written fields at once.
  const NamespaceNode read = NamespaceNode::fromRecord(node.record());
  EXPECT_EQ(read.record(), node.record());
  // The version is taken from last when it is set, even though a base is there too; otherwise from
  // the base's head, here "v-I1"; and with neither it is a remote version with an empty head.
  EXPECT_EQ(read.version(), JournalVersion::result(last));
  EXPECT_EQ(NamespaceNode{.base = remoteEntry("/a", "I1")}.version(),
            JournalVersion::remote("v-I1"));
  EXPECT_EQ(NamespaceNode{}.version(), JournalVersion::remote(""));
}

TEST(NamespaceStoreTest, ASaveAtTheQuotaPassesAndOneByteMoreChangesNothing) {
  // The root is never dropped and a dirty node never, so nothing can make room here.
  for (const std::int64_t slack : {0, -1}) {
    // Both nodes cost 2560, so the limit is 5120 in the first round, which they fill exactly, and
    // 5119 in the second, where the second save is one byte too large. The root alone fits in
    // both.
    NamespaceFixture fixture(2 * 2560 + slack);
    const NamespaceNode root = listedNode(remoteFolder("/", "R"));
    const NamespaceNode file = dirtyNode(remoteEntry("/f", "F"));
    fixture.transaction([&] { fixture.store().save(root); });
    const auto failure =
        testing::failureOf([&] { fixture.transaction([&] { fixture.store().save(file); }); });
    if (slack == 0) {
      EXPECT_FALSE(failure);
      EXPECT_EQ(fixture.metadataBytes(), 5120);
    } else {
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->status(), KessaFailure::kNoSpace);
      EXPECT_EQ(failure->message(), NamespaceStore::kMetadataLimit);
      // The failed transaction must leave neither the row nor its share of the running total
      // behind, so the total is back at the root's 2560.
      EXPECT_EQ(fixture.metadataBytes(), 2560);
      EXPECT_TRUE(fixture.database().query("SELECT 1 FROM fs_nodes WHERE inode='F'").empty());
    }
    EXPECT_EQ(fixture.metadataBytes(), fixture.costSum());
  }
}

// The three saves share the inode "I" and so replace one row. Its 1500-byte entry costs 4608; cut
// to 300 bytes it would cost 2560, but the old charge stays while last is set. Once last is
// cleared the node is clean and the charge falls to 2560.
TEST(NamespaceStoreTest, TheChargeOfADirtyNodeNeverShrinks) {
  NamespaceFixture fixture;
  NamespaceNode node = dirtyNode(entryOfLength(1500));
  fixture.transaction([&] { fixture.store().save(node); });
  ASSERT_EQ(fixture.metadataBytes(), 4608);
  node.entry = entryOfLength(300);
  node.entry.inode = "I";
  fixture.transaction([&] { fixture.store().save(node); });
  EXPECT_EQ(fixture.metadataBytes(), 4608);
  node.last.reset();
  fixture.transaction([&] { fixture.store().save(node); });
  EXPECT_EQ(fixture.metadataBytes(), 2560);
  EXPECT_EQ(fixture.costSum(), 2560);
}

TEST(NamespaceStoreTest, KnowsParentsChildrenAndSubtrees) {
  NamespaceFixture fixture;
  fixture.transaction([&] {
    NamespaceStore& store = fixture.store();
    NamespaceNode root = listedNode(remoteFolder("/", "R"));
    // The root is stored but not marked as listed, so a missing name below it can't be told from
    // one not loaded yet; the parent("/x") check relies on this.
    root.listed = false;
    store.save(root);
    store.save(listedNode(remoteFolder("/a", "A")));
    store.save(listedNode(remoteEntry("/a/b", "B")));
    store.save(listedNode(remoteEntry("/ab", "AB")));
    NamespaceNode gone = listedNode(remoteEntry("/a/gone", "G"));
    gone.deleted = true;
    store.save(gone);
  });
  // Reduces the nodes to a set of inodes, so these checks don't depend on the order in which rows
  // come back.
  const auto inodes = [](const std::vector<NamespaceNode>& nodes) {
    std::set<std::string> result;
    for (const NamespaceNode& node : nodes) result.insert(node.entry.inode);
    return result;
  };
  using Set = std::set<std::string>;
  using Column = NamespaceStore::PathColumn;
  fixture.transaction([&] {
    NamespaceStore& store = fixture.store();
    // Children are live and direct only, so the deleted G and the deeper B are left out. The extra
    // parentheses keep the macro from splitting its arguments at the commas inside the braces.
    EXPECT_EQ(inodes(store.children("/")), (Set{"A", "AB"}));
    EXPECT_EQ(inodes(store.children("/a")), Set{"B"});
    EXPECT_EQ(inodes(store.descendants("/", Column::path)), (Set{"A", "B", "AB", "G"}));
    // Descendants include deleted nodes but not the folder itself, and "/ab" must not match "/a"
    // merely because it starts with the same letters.
    EXPECT_EQ(inodes(store.descendants("/a", Column::path)), (Set{"B", "G"}));
    EXPECT_EQ(inodes(store.descendants("/a", Column::basePath)), (Set{"B", "G"}));
    // The root's parent column is empty rather than "/", which keeps the root from being listed as
    // its own child.
    EXPECT_EQ(
        fixture.database().query("SELECT parent FROM fs_nodes WHERE inode='R'").at(0).at("parent"),
        Value::text(""));
    // Three outcomes for a parent: a folder that isn't listed yet is unavailable, so the caller
    // may try again after a listing; a listed folder is returned; and a file in the parent's
    // place, or no node there at all, means the parent is missing.
    EXPECT_KESSA_FAILURE(store.parent("/x"), KessaFailure::kUnavailable,
                         NamespaceStore::kParentNotLoaded);
    EXPECT_EQ(store.parent("/a/new").entry.inode, "A");
    EXPECT_KESSA_FAILURE(store.parent("/a/b/new"), KessaFailure::kNotFound,
                         NamespaceStore::kParentMissing);
    EXPECT_KESSA_FAILURE(store.parent("/nowhere/new"), KessaFailure::kNotFound,
                         NamespaceStore::kParentMissing);
    EXPECT_KESSA_FAILURE(store.require("G", false), KessaFailure::kNotFound,
                         NamespaceStore::kNotFound);
    EXPECT_TRUE(store.require("G", true).deleted);
    // G is deleted but has no pending change yet, and B is clean, so nothing below A holds it at
    // this point.
    EXPECT_FALSE(store.isProtected(store.require("A", false)));
  });
  // A pending deletion below a folder protects it.
  fixture.transaction([&] {
    NamespaceNode gone = fixture.store().require("G", true);
    gone.last = Uuid::random();
    fixture.store().save(gone);
    EXPECT_TRUE(fixture.store().isProtected(fixture.store().require("A", false)));
    EXPECT_FALSE(fixture.store().isProtected(fixture.store().require("AB", false)));
  });
}

// Each damage of a stored row makes every reader of it fail with the integrity failure, and
// the row stays as it was; also for a store that kept the row's node from a read before the
// damage.
TEST(NamespaceStoreTest, ADamagedRowFailsEveryReaderAndIsNeverRewritten) {
  struct Damage {
    const char* name;
    JournalSql sql;    // run with the inode "F" bound
    bool live = true;  // lookups of the live children of "/" still reach the row
  };
  // The damages fall into two groups: those that make record and digest disagree or change their
  // form, and those that leave both alone and change only a column, which must still agree with
  // the record. The record is cast to text for the replacement and back to a blob, so that only
  // the one byte differs and not the stored type as well.
  const Damage damages[] = {
      {"flipped record byte",
       "UPDATE fs_nodes SET record=CAST(replace(CAST(record AS TEXT),'\"size\":7',"
       "'\"size\":8') AS BLOB) WHERE inode=?"},
      {"flipped digest byte",
       "UPDATE fs_nodes SET digest=(CASE substr(digest,1,1) WHEN 'a' THEN 'b' ELSE 'a' END)||"
       "substr(digest,2) WHERE inode=?"},
      {"upper-case digest", "UPDATE fs_nodes SET digest=upper(digest) WHERE inode=?"},
      {"deleted is 2", "UPDATE fs_nodes SET deleted=2 WHERE inode=?", false},
      {"cost one below", "UPDATE fs_nodes SET cost=2559 WHERE inode=?"},
      {"another path", "UPDATE fs_nodes SET path='/g' WHERE inode=?"},
      {"another parent", "UPDATE fs_nodes SET parent='/a' WHERE inode=?", false},
      {"dirty flag", "UPDATE fs_nodes SET dirty=1 WHERE inode=?"},
      {"record as text", "UPDATE fs_nodes SET record=CAST(record AS TEXT) WHERE inode=?"},
  };
  for (const bool remembering : {false, true}) {
    for (const Damage& damage : damages) {
      SCOPED_TRACE(std::string(damage.name) + (remembering ? ", read before" : ""));
      // Declared before the fixture, which gets a pointer to it, so it is destroyed after the
      // fixture.
      VerifiedNodes verified;
      NamespaceFixture fixture(std::int64_t{64} << 20, remembering ? &verified : nullptr);
      fixture.list(remoteFolder("/", "R"), {remoteEntry("/f", "F", "file", 7)});
      // Fills the memo before the damage. VerifiedNodes matches on digest and record bytes, so a
      // row with only a column changed still matches the kept node, and the columns have to be
      // checked again even then.
      if (remembering) fixture.transaction([&] { fixture.store().require("F", true); });
      fixture.database().query(damage.sql, {Value::text("F")});
      // Taken after the damage, so the comparison at the end shows that no reader repaired,
      // replaced or removed the damaged row.
      const std::string before = fixture.tables();
      std::vector<std::function<void()>> readers = {
          [&] { fixture.store().require("F", true); },
          [&] { fixture.store().descendants("/", NamespaceStore::PathColumn::path); },
          [&] { fixture.store().byRemoteInode("F"); },
          [&] {
            // Merging a listing that holds the same entry reads the stored row as well, and it
            // must fail instead of overwriting the damage with good data.
            fixture.merge().rememberEntries({remoteEntry("/f", "F", "file", 7)},
                                            remoteFolder("/", "R"), std::nullopt, std::nullopt);
          },
      };
      if (damage.live) {
        readers.push_back([&] { fixture.store().require("F", false); });
        readers.push_back([&] { fixture.store().children("/"); });
      }
      for (std::size_t index = 0; index < readers.size(); ++index) {
        EXPECT_EQ(testing::endingOf([&] { fixture.transaction(readers[index]); }),
                  "422 " + kIntegrity)
            << "reader " << index;
      }
      EXPECT_EQ(fixture.tables(), before);
    }
  }
}

TEST(NamespaceStoreTest, RefusesCopySourcesThatCannotBe) {
  struct Case {
    const char* name;
    bool withBase;
    const char* kind;
    bool withHead;
  };
  const Case cases[] = {
      {"copy of a folder", false, "directory", true},
      {"copy beside a base", true, "file", true},
      {"copy without a head", false, "file", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NamespaceFixture fixture;
    NamespaceNode node = dirtyNode(remoteEntry("/c", "C"));
    node.copySource = remoteEntry("/src", "S", c.kind);
    if (!c.withHead) node.copySource->head.reset();
    if (c.withBase) node.base = remoteEntry("/c", "C");
    // The save itself goes through; the impossible combination is refused when the node is read
    // back. Each case breaks one rule only: the source must be a file, must have a head and must
    // not stand beside a base.
    fixture.transaction([&] { fixture.store().save(node); });
    EXPECT_EQ(testing::endingOf(
                  [&] { fixture.transaction([&] { fixture.store().require("C", false); }); }),
              "422 " + kIntegrity);
  }
}

// Links in the queue's order, each tied to a change still waiting, whose dependencies are
// committed or still linked.
TEST(NamespaceStoreTest, LinksBelongToWaitingChanges) {
  NamespaceFixture fixture;
  JournalDatabase& database = fixture.database();
  // Writes the queue row directly, which lets a test choose any state; the order of these inserts
  // is the order of the queue.
  const auto addMutation = [&](const Uuid& id, const std::string& state) {
    database.query("INSERT INTO mutations(id,command,payload,digest,state) VALUES(?,?,?,?,?)",
                   {Value::text(id.text()), Value::blob(bytesOf("{}")), Value::blob({}),
                    Value::text("x"), Value::text(state)});
  };
  const auto addLink = [&](const Uuid& id, const std::optional<Uuid>& dependency) {
    // A link depends on another change by expecting that change's result as its version; a remote
    // version expects no other change.
    const JournalVersion expected =
        dependency ? JournalVersion::result(*dependency) : JournalVersion::remote("v");
    fixture.transaction([&] {
      fixture.store().insertLink(NamespaceLink{
          .id = id,
          .inode = "F",
          .command = JournalCommand::Write{"/f", expected, 0, 1.0},
          .payloadCount = 3,
      });
    });
  };
  const Uuid committed = Uuid::random(), first = Uuid::random(), second = Uuid::random();
  addMutation(committed, "committed");
  addMutation(first, "pending");
  addMutation(second, "blocked");
  addLink(second, first);  // inserted first, but later in the queue
  addLink(first, committed);
  fixture.transaction([&] {
    const auto links = fixture.store().links("F");
    // A failed ASSERT leaves only this lambda, not the test, but it does keep the indexing below
    // from running past the end.
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].id, first);
    EXPECT_EQ(links[1].id, second);
    EXPECT_EQ(links[1].payloadCount, 3);
  });

  struct Breakage {
    const char* name;
    JournalSql sql;
  };
  // Each statement is run with the id of first. The last one removes only its link: second still
  // expects the result of first, which is pending and now has no link, so the whole chain is
  // refused.
  const Breakage breakages[] = {
      {"its change is committed", "UPDATE mutations SET state='committed' WHERE id=?"},
      {"its change is missing", "DELETE FROM mutations WHERE id=?"},
      {"its record is damaged", "UPDATE fs_links SET digest=upper(digest) WHERE id=?"},
      {"its dependency lost its link", "DELETE FROM fs_links WHERE id=?"},
  };
  for (const Breakage& breakage : breakages) {
    SCOPED_TRACE(breakage.name);
    // Each breakage is undone before the next, so they don't add up. ROLLBACK TO restores the rows
    // but leaves the savepoint open, and RELEASE then closes it.
    database.query("SAVEPOINT breakage");
    database.query(breakage.sql, {Value::text(first.text())});
    EXPECT_EQ(testing::endingOf([&] { fixture.store().links("F"); }), "422 " + kIntegrity);
    database.query("ROLLBACK TO breakage");
    database.query("RELEASE breakage");
  }
}

}  // namespace
}  // namespace kessa

namespace kessa {
namespace {

// A full namespace drops clean leaves that nothing pending needs, oldest first, instead of
// refusing every later save; a dropped file comes back with the next listing of its folder.
TEST(NamespaceStoreTest, AFullNamespaceMakesRoomFromCleanLeaves) {
  // Room for 20 nodes at 2560 each. The root, two folders, 8 files in A and 12 in B make 23, so
  // listing B has to drop at least three.
  NamespaceFixture fixture(20 * 2560);
  const FileEntry a = remoteFolder("/a", "A"), b = remoteFolder("/b", "B");
  std::vector<FileEntry> inA, inB;
  for (int i = 0; i < 8; ++i)
    inA.push_back(remoteEntry("/a/" + std::to_string(i), "a" + std::to_string(i)));
  for (int i = 0; i < 12; ++i)
    inB.push_back(remoteEntry("/b/" + std::to_string(i), "b" + std::to_string(i)));
  ASSERT_TRUE(fixture.list(remoteFolder("/", "R"), {a, b}));
  ASSERT_TRUE(fixture.list(a, inA));
  fixture.transaction([&] {
    NamespaceNode pending = fixture.store().require("a0", false);
    // Gives a0 a pending change. It is as old as its neighbours, so without this it would be among
    // the first to go.
    pending.last = Uuid::random();
    fixture.store().save(pending);
  });

  ASSERT_TRUE(fixture.list(b, inB));
  EXPECT_EQ(fixture.metadataBytes(), fixture.costSum());
  EXPECT_LE(fixture.metadataBytes(), 20 * 2560);
  const auto present = [&](const std::string& inode) {
    return fixture.transaction([&] { return fixture.store().byInode(inode).has_value(); });
  };
  // Folders with children, the node with a pending change and the files of the listing being
  // stored all stay; the room comes from the other files in A.
  for (const char* kept : {"R", "A", "B", "a0", "b0", "b11"}) EXPECT_TRUE(present(kept)) << kept;
  EXPECT_FALSE(present("a1"));  // the oldest clean leaf
  // A has lost children, so it may no longer count as listed, or a dropped file would look like
  // one that doesn't exist.
  EXPECT_FALSE(fixture.transaction([&] { return fixture.store().require("A", false).listed; }));

  // The folder's next listing brings its files back, making room elsewhere.
  ASSERT_TRUE(fixture.list(a, inA));
  for (const char* back : {"a1", "a7"}) EXPECT_TRUE(present(back)) << back;
  EXPECT_TRUE(fixture.transaction([&] { return fixture.store().require("A", false).listed; }));
  // The same 23 nodes still compete for 20 places, so bringing A's files back costs B some of its
  // own, and B stops being listed in turn.
  EXPECT_FALSE(fixture.transaction([&] { return fixture.store().require("B", false).listed; }));
  EXPECT_EQ(fixture.metadataBytes(), fixture.costSum());
  EXPECT_LE(fixture.metadataBytes(), 20 * 2560);
}

}  // namespace
}  // namespace kessa
