#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <tuple>

#include "KessaCore/journal/JournalTransaction.h"
#include "KessaCore/namespace/NamespaceOperations.h"
#include "KessaCore/namespace/NamespaceReceipts.h"
#include "tests/KessaCore/namespace/JournalNamespaceFixture.h"
#include "tests/support/Failures.h"

namespace kessa {
namespace {

Uuid changeOf(const FileEntry& entry) { return *Uuid::parse(entry.head->substr(6)); }

class JournalNamespaceReplayTest : public testing::JournalNamespaceFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(browse("/")); }
  JournalNamespace& ns() { return *namespace_; }

  void replayOne(const Uuid& expected) {
    ASSERT_EQ(journal_->replayOne(transport_, 1e10, nullptr), JournalReplay::committed(expected));
  }
  std::string count(const std::string& sql) {
    return testing::RawDatabase(folder() / JournalDatabase::kFileName).text(sql);
  }
  // The service's bytes of the file at `path`.
  std::string bytesAt(const std::string& path) {
    const FileEntry entry = remote(path);
    return textOf(client_->readRanges(entry, 0, entry.size, false));
  }
  // A commit receipt of a file new to the service, at `path`.
  Json receiptAt(const std::string& path) {
    Json receipt =
        Json::parse(R"({"kind":"file","inode":"S1","head":"h1","size":0,"modified":1.0})");
    receipt["drive"] = drive_;
    receipt["path"] = path;
    return receipt;
  }
  // Runs the overlay's commit of `id` with `receipt` the way the replay does, and rolls back.
  std::string commitEnding(const Uuid& id, const Json& receipt) {
    return journal_->exclusive([&](HeldJournal& held) {
      JournalTransaction transaction(held.database(), JournalTransaction::Mode::immediate);
      return testing::endingOf(
          [&] { namespace_->commitOverlay(held, id, bytesOf(receipt.dump())); });
    });
  }
};

TEST_F(JournalNamespaceReplayTest, ACreatedFileTakesTheServicesIdentityAndBecomesClean) {
  const FileEntry created = ns().localCreate("/f", false);
  ns().localWrite(created.inode, 0, bytesOf("abc"));
  replayUntilIdle();
  const FileEntry local = ns().localEntry("/f");
  const FileEntry service = remote("/f");
  EXPECT_EQ(local.inode, created.inode);
  EXPECT_EQ(ns().remoteEntry(created.inode)->inode, service.inode);
  EXPECT_EQ(local.head, service.head);
  EXPECT_EQ(local.size, 3);
  EXPECT_FALSE(ns().isLocallyModified(created.inode));
  EXPECT_EQ(count("SELECT count(*) FROM fs_links"), "0");
  EXPECT_EQ(bytesAt("/f"), "abc");
}

TEST_F(JournalNamespaceReplayTest, TwoWritesSettleOneAtATime) {
  const FileEntry created = ns().localCreate("/f", false);
  const FileEntry first = ns().localWrite(created.inode, 0, bytesOf("one"));
  const FileEntry second = ns().localWrite(created.inode, 3, bytesOf("two"));
  replayOne(changeOf(created));
  replayOne(changeOf(first));
  EXPECT_TRUE(ns().isLocallyModified(created.inode));
  EXPECT_EQ(ns().localEntry("/f").head, second.head);
  EXPECT_EQ(ns().remoteEntry(created.inode)->head, remote("/f").head);
  EXPECT_EQ(ns().remoteEntry(created.inode)->size, 3);
  replayOne(changeOf(second));
  EXPECT_FALSE(ns().isLocallyModified(created.inode));
  EXPECT_EQ(ns().localEntry("/f").head, remote("/f").head);
  EXPECT_EQ(ns().localEntry("/f").size, 6);
}

TEST_F(JournalNamespaceReplayTest, AFilesUploadShowsAllItsWaitingBytesAsOneRecord) {
  // Each step: the file written ("a" or "b", 1000 bytes at the end) or a replay step; after each
  // replay step the record of `record` holds `total` and `sent`, active or not.
  struct Step {
    char action;  // 'a', 'b': a write of that file; 'r': a replay step; 'o': the table dropped
                  // and the journal reopened, as a journal of an earlier build opens
    char record = 0;
    std::int64_t total = 0, sent = 0;
    bool active = false;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"four changes saved before the upload",
       {{'a'},
        {'a'},
        {'a'},
        {'a'},
        {'r', 'a', 4000, 1000, true},
        {'r', 'a', 4000, 2000, true},
        {'r', 'a', 4000, 3000, true},
        {'r', 'a', 4000, 4000, false}}},
      {"changes saved while it uploads",
       {{'a'},
        {'a'},
        {'r', 'a', 2000, 1000, true},
        {'a'},
        {'a'},
        {'r', 'a', 4000, 2000, true},
        {'r', 'a', 4000, 3000, true},
        {'r', 'a', 4000, 4000, false}}},
      {"another file's upload between two of its changes",
       {{'a'},
        {'b'},
        {'a'},
        {'r', 'a', 2000, 1000, true},
        {'r', 'b', 1000, 1000, false},
        {'r', 'a', 2000, 2000, false}}},
      {"a journal of an earlier build",
       {{'a'},
        {'a'},
        {'o'},
        {'r', 'a', 1000, 1000, false},
        {'a'},
        {'r', 'a', 2000, 1000, true},
        {'r', 'a', 2000, 2000, false}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string prefix = "/case" + std::to_string(n++);
    std::map<char, FileEntry> files;
    for (const char name : {'a', 'b'}) {
      files[name] = ns().localCreate(prefix + "-" + name, false);
      replayOne(changeOf(files[name]));
    }
    FileSyncActivity activity(std::nullopt, clock_);
    for (const Step& step : c.steps) {
      if (step.action == 'o') {
        namespace_.reset();
        journal_.reset();
        ASSERT_EQ(testing::RawDatabase(folder() / JournalDatabase::kFileName)
                      .exec("DROP TABLE fs_link_bytes"),
                  SQLITE_OK);
        reopen();
        continue;
      }
      if (step.action != 'r') {
        FileEntry& file = files[step.action];
        file = ns().localWrite(file.inode, file.size, bytesOf(std::string(1000, 'x')));
        continue;
      }
      // Longer than a record carries its bytes over once finished: an active one still does.
      clock_.advance(5);
      ASSERT_EQ(journal_->replayOne(transport_, 1e10, &activity).kind,
                JournalReplay::Kind::committed);
      const std::string key = drive_ + ":" + files[step.record].inode;
      const std::vector<FileSyncActivity::Item> items = activity.snapshot();
      const auto item = std::find_if(items.begin(), items.end(),
                                     [&](const FileSyncActivity::Item& i) { return i.id == key; });
      ASSERT_NE(item, items.end());
      EXPECT_EQ(std::tuple(item->total, item->acknowledged, item->active),
                std::tuple(step.total, step.sent, step.active));
    }
    EXPECT_EQ(journal_->replayOne(transport_, 1e10, &activity).kind, JournalReplay::Kind::idle);
    EXPECT_EQ(count("SELECT count(*) FROM fs_link_bytes"), "0");
    for (const char name : {'a', 'b'})
      EXPECT_EQ(remote(prefix + "-" + name).size, files[name].size);
  }
}

TEST_F(JournalNamespaceReplayTest, AReceiptForAnotherFileChangesNothing) {
  service().model().addFile(drive_, "/known", bytesOf("k"));
  ASSERT_TRUE(browse("/"));
  const FileEntry known = ns().localEntry("/known");
  const FileEntry written = ns().localWrite(known.inode, 0, bytesOf("K"));
  Json receipt = remote("/known").toJson();
  const std::string before = tables();
  const std::string otherFile = std::string("422 ") + NamespaceReceipts::kOtherFile;
  receipt["inode"] = "another";
  EXPECT_EQ(commitEnding(changeOf(written), receipt), otherFile);
  receipt = remote("/known").toJson();
  receipt["path"] = "/elsewhere";
  EXPECT_EQ(commitEnding(changeOf(written), receipt), otherFile);
  EXPECT_EQ(commitEnding(Uuid::random(), receipt),
            std::string("422 ") + NamespaceStore::kIntegrity);
  EXPECT_EQ(tables(), before);
}

// A link whose record or digest lost one byte stops its own commit and names no file; the row
// stays as it is.
TEST_F(JournalNamespaceReplayTest, ADamagedLinkFailsEveryReaderOfIt) {
  const FileEntry created = ns().localCreate("/f", false);
  const Uuid id = changeOf(created);
  const Json receipt = receiptAt("/f");
  const char* damages[] = {
      "UPDATE fs_links SET record=CAST(replace(CAST(record AS TEXT),'payloadCount\":0',"
      "'payloadCount\":1') AS BLOB)",
      "UPDATE fs_links SET digest=(CASE substr(digest,2,1) WHEN 'a' THEN 'b' ELSE 'a' END)||"
      "substr(digest,1,1)||substr(digest,3)",
  };
  const std::string integrity = std::string("422 ") + NamespaceStore::kIntegrity;
  testing::RawDatabase raw(folder() / JournalDatabase::kFileName);
  ASSERT_EQ(raw.exec("CREATE TEMP TABLE sound AS SELECT * FROM fs_links"), SQLITE_OK);
  for (const char* damage : damages) {
    SCOPED_TRACE(damage);
    ASSERT_EQ(raw.exec("DELETE FROM fs_links; INSERT INTO fs_links SELECT * FROM sound"),
              SQLITE_OK);
    const std::string sound = tables();
    ASSERT_EQ(raw.exec(damage), SQLITE_OK);
    const std::string before = tables();
    ASSERT_NE(before, sound);
    EXPECT_EQ(commitEnding(id, receipt), integrity);
    EXPECT_EQ(journal_->exclusive([&](HeldJournal& held) {
      return testing::endingOf([&] { namespace_->activityEntry(held, id); });
    }),
              integrity);
    EXPECT_EQ(tables(), before);
  }
}

// At the metadata quota with nothing that may be dropped (the root, a pending file), neither a
// new file nor a receipt that makes a node's record larger gets in, and neither leaves a trace:
// the queue keeps no row of the refused create.
TEST_F(JournalNamespaceReplayTest, NothingPassesAFullQuotaThatCannotMakeRoom) {
  reopen({.maxBytes = 1 << 30, .maxEntries = 10000, .maxNamespaceBytes = 2 * 2560});
  const FileEntry created = ns().localCreate("/f", false);
  const std::string before = tables();
  const std::string full = std::string("507 ") + NamespaceStore::kMetadataLimit;
  EXPECT_EQ(testing::endingOf([&] { ns().localCreate("/g", false); }), full);
  EXPECT_EQ(tables(), before);
  Json receipt = receiptAt("/f");
  receipt["xattrs"] = R"({"note":")" + std::string(2000, 'n') + R"("})";
  EXPECT_EQ(commitEnding(changeOf(created), receipt), full);
  EXPECT_EQ(tables(), before);
}

TEST_F(JournalNamespaceReplayTest, AReceiptPathMatchesInAnyCanonicalSpelling) {
  const FileEntry created = ns().localCreate("/Caf\xC3\xA9", false);
  const Uuid id = changeOf(created);
  const Json receipt = receiptAt("/Cafe\xCC\x81");
  journal_->exclusive([&](HeldJournal& held) {
    JournalTransaction transaction(held.database(), JournalTransaction::Mode::immediate);
    namespace_->commitOverlay(held, id, bytesOf(receipt.dump()));
    transaction.commit();
  });
  EXPECT_EQ(ns().remoteEntry(created.inode)->path, "/Caf\xC3\xA9");
  EXPECT_EQ(ns().localEntry("/Caf\xC3\xA9").head, "h1");
}

// A folder moved on this device: what moved with it follows on the remote side once the rename
// commits, and a base outside it (/ab) stays.
TEST_F(JournalNamespaceReplayTest, ACommittedFolderRenameCarriesTheRemoteTree) {
  service().model().addFolder(drive_, "/a");
  service().model().addFile(drive_, "/a/x", bytesOf("x"));
  service().model().addFolder(drive_, "/ab");
  service().model().addFile(drive_, "/ab/x", bytesOf("y"));
  ASSERT_TRUE(browse("/"));
  ASSERT_TRUE(browse("/a"));
  ASSERT_TRUE(browse("/ab"));
  const FileEntry x = ns().localEntry("/a/x");
  const FileEntry made = ns().localCreate("/a/made", false);
  const FileEntry moved = ns().localRename(ns().localEntry("/a").inode, "/b");
  EXPECT_EQ(ns().localEntry(x.inode, false).path, "/b/x");
  EXPECT_TRUE(ns().isLocallyModified(x.inode));
  replayUntilIdle();
  EXPECT_FALSE(ns().isLocallyModified(x.inode));
  EXPECT_FALSE(ns().isLocallyModified(made.inode));
  EXPECT_FALSE(ns().isLocallyModified(moved.inode));
  EXPECT_EQ(ns().remoteEntry(x.inode)->path, "/b/x");
  EXPECT_EQ(ns().remoteEntry(x.inode)->inode, remote("/b/x").inode);
  EXPECT_EQ(ns().remoteEntry(ns().localEntry("/ab/x").inode)->path, "/ab/x");
  EXPECT_EQ(bytesAt("/b/x"), "x");
}

// The edit-and-save dance of many programs, and the rest of a session, against the service.
TEST_F(JournalNamespaceReplayTest, ASessionEndsWithTheServiceHoldingTheJournalsTree) {
  std::map<std::string, std::string> expected;  // path to bytes of every file
  const FileEntry docs = ns().localCreate("/docs", true);
  const FileEntry report = ns().localCreate("/docs/report.txt", false);
  ns().localWrite(report.inode, 0, bytesOf("Hello, "));
  ns().localWrite(report.inode, 7, bytesOf("world"));
  ns().localWrite(report.inode, 12, bytesOf("!"));
  ns().localCreate("/docs/keep.txt", false);
  const FileEntry temporary = ns().localCreate("/docs/.report.tmp", false);
  ns().localWrite(temporary.inode, 0, bytesOf("Hello, safe world!"));
  ns().localRename(temporary.inode, "/docs/report.txt", report.inode);
  ns().localRename(docs.inode, "/papers");
  const FileEntry junk = ns().localCreate("/junk", false);
  ns().localWrite(junk.inode, 0, bytesOf("junk"));
  ns().localDelete(junk.inode);
  expected["/papers/report.txt"] = "Hello, safe world!";
  expected["/papers/keep.txt"] = "";

  replayUntilIdle();
  EXPECT_EQ(count("SELECT count(*) FROM fs_links"), "0");
  EXPECT_EQ(count("SELECT count(*) FROM fs_nodes WHERE dirty!=0"), "0");

  // Walk both trees: every live node is on the service with its path, kind, size and bytes,
  // under the remote identity the node took when it was made here, and nothing else is there.
  std::map<std::string, std::string> seen;
  std::function<void(const FileEntry&)> walk = [&](const FileEntry& folder) {
    const auto local = ns().localChildren(folder.inode);
    const auto service = client_->files(drive_, folder.path, "", false);
    EXPECT_EQ(local.size(), service.size()) << folder.path;
    for (const FileEntry& child : local) {
      const FileEntry there = remote(child.path);
      EXPECT_EQ(there.kind, child.kind) << child.path;
      EXPECT_EQ(there.size, child.size) << child.path;
      EXPECT_EQ(there.head, child.head) << child.path;
      EXPECT_EQ(there.inode, ns().remoteEntry(child.inode)->inode) << child.path;
      if (child.isDirectory()) {
        walk(child);
      } else {
        seen[child.path] = bytesAt(child.path);
      }
    }
  };
  walk(ns().localEntry("/"));
  EXPECT_EQ(seen, expected);
  // Renames keep identities: the folder made as /docs and the file made as the temporary.
  EXPECT_EQ(ns().localEntry("/papers").inode, docs.inode);
  EXPECT_EQ(ns().localEntry("/papers/report.txt").inode, temporary.inode);
}

// Names that need escaping in a URL or a query, and one name in its two canonical spellings,
// reach the service as written: the composed and the decomposed name are two files, each kept
// with its own bytes through a rename and the upload.
TEST_F(JournalNamespaceReplayTest, AwkwardNamesArriveAsTheyAre) {
  const std::string awkward = "/a & b=c+d #e %41 f.txt";
  const std::string composed = "/Caf\xC3\xA9 menu.txt";
  const std::string decomposed = "/Cafe\xCC\x81 menu.txt";
  const std::string renamed = "/Cafe\xCC\x81 & bar=1+1.txt";
  const FileEntry first = ns().localCreate(awkward, false);
  ns().localWrite(first.inode, 0, bytesOf("awkward"));
  const FileEntry cafe = ns().localCreate(decomposed, false);
  EXPECT_EQ(cafe.path, decomposed);
  EXPECT_EQ(ns().localEntry(decomposed).inode, cafe.inode);
  EXPECT_EQ(testing::endingOf([&] { ns().localEntry(composed); }),
            std::string("404 ") + NamespaceStore::kNotFound);
  const FileEntry other = ns().localCreate(composed, false);
  EXPECT_NE(other.inode, cafe.inode);
  ns().localWrite(other.inode, 0, bytesOf("composed"));
  ns().localWrite(cafe.inode, 0, bytesOf("menu"));
  EXPECT_EQ(ns().localRename(cafe.inode, renamed).path, renamed);
  replayUntilIdle();

  std::vector<std::string> names;
  for (const FileEntry& entry : client_->files(drive_, "/", "", false)) names.push_back(entry.path);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{renamed, composed, awkward}));
  EXPECT_EQ(bytesAt(awkward), "awkward");
  EXPECT_EQ(bytesAt(composed), "composed");
  EXPECT_EQ(bytesAt(renamed), "menu");
}

}  // namespace
}  // namespace kessa
