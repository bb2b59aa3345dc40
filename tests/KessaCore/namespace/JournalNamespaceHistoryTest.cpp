/*
 * Checks the history that the namespace builds for a file from its pending changes, its uploaded
 * version and the uploaded versions of files it replaced. The tests make local changes, keep the
 * entry each call returns and compare those entries with the listed versions, newest first.
 * Pending changes stay in the queue unless a test replays them, and a replayed change drops out of
 * the list. The last test builds a history by hand and needs no journal.
 */
#include <gtest/gtest.h>

#include "KessaCore/namespace/NamespaceHistory.h"
#include "tests/KessaCore/namespace/JournalNamespaceFixture.h"
#include "tests/support/Failures.h"

namespace kessa {
namespace {

using History = NamespaceHistory;
using V = LocalFileVersion;

class JournalNamespaceHistoryTest : public testing::JournalNamespaceFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(browse("/")); }
  JournalNamespace& ns() { return *namespace_; }

  std::vector<std::string> labels(const LocalFileHistory& history) {
    std::vector<std::string> result;
    for (const LocalFileVersion& version : history.changes) result.push_back(version.operation);
    return result;
  }
  // Reads each head unchecked, so it suits only entries that have one. Heads tell apart versions
  // that share an inode.
  std::vector<std::string> heads(const std::vector<FileEntry>& entries) {
    std::vector<std::string> result;
    for (const FileEntry& entry : entries) result.push_back(*entry.head);
    return result;
  }
};

TEST_F(JournalNamespaceHistoryTest, ACreateAndTwoWritesListThreeVersionsNewestFirst) {
  const FileEntry created = ns().localCreate("/f", false);
  const FileEntry first = ns().localWrite(created.inode, 0, bytesOf("abcd"));
  clock_.advance(100);
  const FileEntry second = ns().localWrite(created.inode, 10, bytesOf("12345"));
  const LocalFileHistory history = ns().fileHistory(second);
  EXPECT_EQ(history.current, second);
  // The file was created here and nothing was replayed, so there is no uploaded version yet.
  EXPECT_EQ(history.uploaded, std::nullopt);
  EXPECT_TRUE(history.hasPendingChanges);
  EXPECT_FALSE(history.hasEarlierChanges);
  EXPECT_EQ(history.nextCursor(), std::nullopt);
  EXPECT_TRUE(history.uploadedAncestors.empty());
  ASSERT_EQ(labels(history),
            (std::vector<std::string>{V::kContentChanged, V::kContentChanged, V::kCreated}));
  const std::vector<FileEntry> expected{second, first, created};
  for (std::size_t index = 0; index < expected.size(); ++index) {
    SCOPED_TRACE(index);
    // Every version is the entry its change left, field by field.
    EXPECT_EQ(history.changes[index].entry, expected[index]);
  }
  // Five bytes written at offset 10 end at 15, past the four bytes of the first write.
  EXPECT_EQ(history.changes[0].entry.size, 14 + 1);
  EXPECT_EQ(history.changes[2].entry.size, 0);
  EXPECT_EQ(history.changes[2].entry.mode, 0644);
  EXPECT_EQ(history.changes[2].entry.xattrs, "{}");
}

TEST_F(JournalNamespaceHistoryTest, ResizesAndDetailsFollowEveryChange) {
  service().model().addFile(drive_, "/r", bytesOf("four"));
  ASSERT_TRUE(browse("/"));
  const FileEntry file = ns().localEntry("/r");
  ns().localWrite(file.inode, 10, bytesOf("12345"));
  ns().localTruncate(file.inode, 3);
  ns().localMetadata(file.inode, 0600, std::nullopt);
  ns().localMetadata(file.inode, std::nullopt,
                     std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}});
  const FileEntry last = ns().localSetModified(file.inode, 1234.5);
  // The entry passed in predates all five changes, yet the history must report the latest state as
  // current: the file is found by its node, not by the version the caller holds.
  const LocalFileHistory history = ns().fileHistory(file);
  EXPECT_EQ(history.current, last);
  EXPECT_EQ(history.uploaded, remote("/r"));
  ASSERT_EQ(labels(history),
            (std::vector<std::string>{V::kDateChanged, V::kDetailsChanged, V::kDetailsChanged,
                                      V::kResized, V::kContentChanged}));
  // The oldest change is last: the write ends at 10 + 5 = 15, and the truncation then cuts the
  // file to 3.
  EXPECT_EQ(history.changes[4].entry.size, 15);
  EXPECT_EQ(history.changes[3].entry.size, 3);
  EXPECT_EQ(history.changes[2].entry.mode, 0600);
  // A metadata change without attributes must leave them as uploaded. The next one passes no mode
  // and must keep 0600.
  EXPECT_EQ(history.changes[2].entry.xattrs, remote("/r").xattrs);
  EXPECT_EQ(history.changes[1].entry.mode, 0600);
  EXPECT_EQ(history.changes[0].entry, last);
  FileEntry reordered = history.changes[1].entry;
  // The same attributes in another key order must still match, so the comparison cannot rest on
  // the JSON text alone.
  reordered.xattrs = R"({"b":"2","a":"1"})";
  EXPECT_TRUE(reordered.matchesHistory(history.changes[1].entry));
}

TEST_F(JournalNamespaceHistoryTest, TwoHundredFiftyChangesPageAsTwoHundredAndFifty) {
  const FileEntry created = ns().localCreate("/f", false);
  std::vector<std::string> saved{*created.head};
  FileEntry current = created;
  // The create and 249 date changes make 250 versions. Change n sets the date to 1000 + n, so a
  // version's date shows its place in the queue.
  for (int change = 1; change < 250; ++change) {
    current = ns().localSetModified(created.inode, 1000.0 + change);
    saved.push_back(*current.head);
  }
  const LocalFileHistory first = ns().fileHistory(current);
  ASSERT_EQ(first.changes.size(), 200u);
  EXPECT_TRUE(first.hasEarlierChanges);
  ASSERT_TRUE(first.nextCursor());
  // The cursor is the id of the last version on the first page, and the second page starts with
  // the change before it.
  const LocalFileHistory second = ns().fileHistory(current, first.nextCursor());
  ASSERT_EQ(second.changes.size(), 50u);
  EXPECT_FALSE(second.hasEarlierChanges);
  EXPECT_EQ(second.nextCursor(), std::nullopt);
  std::vector<std::string> listed;
  for (const auto* page : {&first, &second}) {
    for (const LocalFileVersion& version : page->changes) listed.push_back(version.id());
  }
  std::reverse(saved.begin(), saved.end());
  // Comparing the joined pages with all saved heads shows that no version is missing, repeated or
  // out of order where the pages meet.
  EXPECT_EQ(listed, saved);
  EXPECT_EQ(second.changes.back().entry.modified, created.modified);
  // The first page holds changes 249 down to 50, hence 1050 at its end. The second holds 49 down
  // to 1 and the create.
  EXPECT_EQ(first.changes.back().entry.modified, 1000.0 + 50);
}

TEST_F(JournalNamespaceHistoryTest, ACursorWhoseChangeWasUploadedIsRefused) {
  const FileEntry created = ns().localCreate("/f", false);
  const FileEntry written = ns().localWrite(created.inode, 0, bytesOf("x"));
  // One replay commits the create, the oldest change, and leaves the write pending.
  ASSERT_EQ(journal_->replayOne(transport_, 1e10, nullptr).kind, JournalReplay::Kind::committed);
  // The create's head no longer names a pending change, so paging cannot continue from it. Asking
  // without a cursor still works and lists the one write left.
  EXPECT_KESSA_FAILURE(ns().fileHistory(written, created.head), 412, History::kRefresh);
  EXPECT_EQ(ns().fileHistory(written).changes.size(), 1u);
}

// An editor's safe save: the new file's history holds the replaced file's pending changes too,
// interleaved by queue order, and the replaced file's uploaded version among its ancestors.
TEST_F(JournalNamespaceHistoryTest, ASafeSaveInterleavesTheReplacedFilesVersions) {
  service().model().addFile(drive_, "/doc", bytesOf("old"));
  ASSERT_TRUE(browse("/"));
  const FileEntry old = ns().localEntry("/doc");
  const FileEntry a1 = ns().localWrite(old.inode, 0, bytesOf("A1"));
  const FileEntry b1 = ns().localCreate("/doc.tmp", false);
  const FileEntry a2 = ns().localWrite(old.inode, 2, bytesOf("A2"));
  const FileEntry b2 = ns().localWrite(b1.inode, 0, bytesOf("new"));
  // Passing the old inode names the file to be replaced; this is what links its versions to the
  // new file's history.
  const FileEntry b3 = ns().localRename(b1.inode, "/doc", old.inode);
  const LocalFileHistory history = ns().fileHistory(b3);
  std::vector<FileEntry> versions;
  for (const LocalFileVersion& version : history.changes) versions.push_back(version.entry);
  // The queue order is a1, b1, a2, b2, b3, and the history is exactly its reverse, not one file's
  // versions followed by the other's.
  EXPECT_EQ(heads(versions), heads({b3, b2, a2, b1, a1}));
  EXPECT_EQ(labels(history),
            (std::vector<std::string>{V::kMoved, V::kContentChanged, V::kContentChanged,
                                      V::kCreated, V::kContentChanged}));
  EXPECT_EQ(history.uploadedAncestors, (std::vector<FileEntry>{remote("/doc")}));
  EXPECT_EQ(history.uploadedSources(), (std::vector<FileEntry>{remote("/doc")}));
  // A version from the replaced file keeps that file's own inode. Its size is 4 because "A2" was
  // written right after "A1".
  EXPECT_EQ(versions[2].inode, old.inode);
  EXPECT_EQ(versions[2].size, 4);
}

TEST_F(JournalNamespaceHistoryTest, FilesWithoutANodeHaveOnlyTheirUploadedHistory) {
  FileEntry elsewhere = FileEntry{.drive = drive_,
                                  .path = "/gone",
                                  .inode = "R-1",
                                  .kind = "file",
                                  .head = "v1",
                                  .size = 3,
                                  .modified = 0,
                                  .mode = std::nullopt,
                                  .xattrs = std::nullopt};
  const LocalFileHistory history = ns().fileHistory(elsewhere);
  // With no node and an uploaded head, the entry itself serves as both the current and the
  // uploaded version, with no changes listed.
  EXPECT_EQ(history, (LocalFileHistory{.current = elsewhere, .uploaded = elsewhere}));
  elsewhere.head.reset();
  // An entry with no head at all is still accepted and has no changes, but a cursor for it is
  // refused because there is no pending change to continue from.
  EXPECT_EQ(ns().fileHistory(elsewhere).changes.size(), 0u);
  EXPECT_KESSA_FAILURE(ns().fileHistory(elsewhere, "local:X"), 412, History::kRefresh);
  // A local head must belong to a change in the journal. This one is freshly made, so the file
  // counts as not found.
  elsewhere.head = "local:" + Uuid::random().text();
  EXPECT_KESSA_FAILURE(ns().fileHistory(elsewhere), 404, History::kNotFound);
  const FileEntry folder = ns().localCreate("/d", true);
  EXPECT_KESSA_FAILURE(ns().fileHistory(folder), 400, History::kChooseFile);
}

TEST(LocalFileHistoryTest, UploadedSourcesKeepEachDriveAndInodeOnce) {
  const auto entry = [](std::string drive, std::string inode, std::string head) {
    return FileEntry{.drive = drive,
                     .path = "/p",
                     .inode = inode,
                     .kind = "file",
                     .head = head,
                     .size = 0,
                     .modified = 0,
                     .mode = std::nullopt,
                     .xattrs = std::nullopt};
  };
  LocalFileHistory history{.current = entry("d", "i", "local:X")};
  EXPECT_TRUE(history.uploadedSources().empty());
  history.uploaded = entry("d", "i", "v2");
  // The first ancestor repeats the uploaded file's drive and inode and must give way to its newer
  // v2. The other two share the inode "j" but not the drive, so both stay.
  history.uploadedAncestors = {entry("d", "i", "v1"), entry("d", "j", "v1"), entry("e", "j", "v1")};
  EXPECT_EQ(history.uploadedSources(),
            (std::vector<FileEntry>{entry("d", "i", "v2"), entry("d", "j", "v1"),
                                    entry("e", "j", "v1")}));
  EXPECT_EQ(history.nextCursor(), std::nullopt);
  // More changes are announced but none are listed, so there is no last version to take a cursor
  // from.
  history.hasEarlierChanges = true;
  EXPECT_EQ(history.nextCursor(), std::nullopt);
  history.changes = {{entry("d", "i", "local:B"), V::kCreated},
                     {entry("d", "i", "local:A"), V::kCreated}};
  // The list runs newest first, so the cursor is the head of its last element, the oldest version
  // shown.
  EXPECT_EQ(history.nextCursor(), "local:A");
}

}  // namespace
}  // namespace kessa
