/*
 * Checks that an earlier saved version of a file can be brought back through restoreLocalVersion.
 * The tests make local changes, look a version up in the file's history by its head, restore it,
 * and compare the new entry and its bytes with what was saved. Two of them then replay the queue
 * and compare the service's copy as well. The others repeat a request id or provoke refusals, and
 * compare row counts or tables() before and after.
 */
#include <gtest/gtest.h>

#include "KessaCore/namespace/NamespaceRestore.h"
#include "tests/KessaCore/namespace/JournalNamespaceFixture.h"
#include "tests/support/BytePattern.h"
#include "tests/support/Failures.h"

namespace kessa {
namespace {

using Restore = NamespaceRestore;

// The helpers look at a restore from three sides: through the namespace, straight in the journal's
// database file, and in the service's own listing.
class JournalNamespaceRestoreTest : public testing::JournalNamespaceFixture {
 protected:
  // A fatal failure here keeps the test body from running, so no test works on a root that was not
  // browsed.
  void SetUp() override { ASSERT_TRUE(browse("/")); }
  JournalNamespace& ns() { return *namespace_; }

  // Takes the client because a file with a remote base has ranges that no local change wrote.
  Bytes bytesOfNode(const FileEntry& entry) {
    return ns().localBytes(entry.inode, 0, entry.size, *client_);
  }
  // The version of the file's history whose head is `head`.
  FileEntry versionOf(const FileEntry& current, const std::string& head) {
    // A version is picked by its head alone, so the entry returned is the one recorded in the
    // history of `current`, not one built by the test.
    for (const LocalFileVersion& version : ns().fileHistory(current).changes) {
      if (version.id() == head) return version.entry;
    }
    // ASSERT macros need a void function, so a miss is recorded here and `current` is returned to
    // let the test go on.
    ADD_FAILURE() << "no version " << head;
    return current;
  }
  std::string count(const char* table) {
    testing::RawDatabase raw(folder() / JournalDatabase::kFileName);
    return raw.text(std::string("SELECT count(*) FROM ") + table);
  }
  bool hasRestoreTable() {
    // The table's absence is observable in sqlite_master, which tells a restore that was rolled
    // back from one that left an empty table.
    testing::RawDatabase raw(folder() / JournalDatabase::kFileName);
    return raw.text("SELECT count(*) FROM sqlite_master WHERE name='fs_restores'") == "1";
  }
  // The path the entry's newest change, a rename, moves from; empty when it is no rename.
  std::string temporaryOf(const FileEntry& entry) {
    // Skips the six characters of "local:". Call this before the replay, since a settled entry
    // carries the service's head and names no change.
    const MutationRecord row = journal_->record(*Uuid::parse(entry.head->substr(6)));
    const auto* rename = row.command.as<JournalCommand::Rename>();
    // This check does not stop the test, so the pointer is tested again before it is used.
    EXPECT_NE(rename, nullptr);
    return rename ? rename->path : "";
  }
  // The names in the service's folder `path`.
  std::vector<std::string> serviceNames(const std::string& path) {
    std::vector<std::string> names;
    for (const FileEntry& entry : client_->files(drive_, path, "", false)) {
      names.push_back(entry.name());
    }
    return names;
  }
};

// A file with a remote base in a subfolder: writes, a gap, a shrink and a mode change; each
// restored version reads as it was saved, and after the upload the service holds it at the
// file's path with no temporary name left.
TEST_F(JournalNamespaceRestoreTest, ARestoredVersionReadsAsSavedAndUploadsOverTheFile) {
  service().model().addFolder(drive_, "/dir");
  service().model().addFile(drive_, "/dir/f", testing::pattern(0, 5000));
  ASSERT_TRUE(browse("/"));
  ASSERT_TRUE(browse("/dir"));
  const FileEntry file = ns().localEntry("/dir/f");
  std::vector<std::pair<FileEntry, Bytes>> saved;
  // The bytes are read at once, because the next change alters what the same inode reads as.
  const auto keep = [&](const FileEntry& entry) { saved.emplace_back(entry, bytesOfNode(entry)); };
  // The five saved sizes are 5000, 3000, 4003, 4003 and 4003: the write at 4000 ends at 4003 and
  // leaves a gap from 3000, and the last two changes keep the length.
  keep(ns().localWrite(file.inode, 100, bytesOf("AAAA")));
  keep(ns().localTruncate(file.inode, 3000));
  keep(ns().localWrite(file.inode, 4000, bytesOf("gap")));
  keep(ns().localMetadata(file.inode, 0600, std::map<std::string, std::string>{{"k", "v"}}));
  keep(ns().localWrite(file.inode, 0, bytesOf("BB")));

  // Each restore replaces the file; the next one picks a version of a file it replaced.
  FileEntry restored;
  // The restored sizes are 4003, 5000, 4003 and 3000. Version 4 is picked after two restores have
  // replaced the file, so the history has to reach back through replaced files.
  for (const std::size_t k : {std::size_t{2}, std::size_t{0}, std::size_t{4}, std::size_t{1}}) {
    SCOPED_TRACE(k);
    const FileEntry current = ns().localEntry("/dir/f");
    const FileEntry& chosen = saved[k].first;
    // Each pass needs a fresh id, since a repeated one would answer with the earlier copy.
    restored = ns().restoreLocalVersion(Uuid::random(), current, versionOf(current, *chosen.head));
    EXPECT_EQ(restored.path, "/dir/f");
    // The restored file is a new node that takes over the path, not the old node rewritten.
    EXPECT_NE(restored.inode, current.inode);
    EXPECT_EQ(restored.size, chosen.size);
    EXPECT_EQ(restored.mode, chosen.mode);
    EXPECT_EQ(restored.xattrs, chosen.xattrs);
    EXPECT_EQ(restored.modified, chosen.modified);
    EXPECT_EQ(ns().localEntry("/dir/f"), restored);
    EXPECT_EQ(bytesOfNode(restored), saved[k].second);
  }
  // The copy travels under a hidden name in the same folder until its rename replaces the file.
  const std::string rename = temporaryOf(restored);
  EXPECT_TRUE(rename.starts_with("/dir/.varnex-upload-")) << rename;
  // 36 is the length of a UUID's text: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(rename.size(), std::string("/dir/.varnex-upload-").size() + 36);
  EXPECT_EQ(rename, [&] {
    std::string lower = rename;
    // std::tolower is undefined for negative values other than EOF, hence the cast through
    // unsigned char.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
  }());
  // Must be the version the loop restored last, index 1, because that is what the upload leaves on
  // the service.
  const auto& [chosen, bytes] = saved[1];

  replayUntilIdle();
  const FileEntry uploaded = remote("/dir/f");
  EXPECT_EQ(client_->readRanges(uploaded, 0, uploaded.size, false), bytes);
  EXPECT_EQ(uploaded.mode, chosen.mode);
  EXPECT_EQ(serviceNames("/dir"), (std::vector<std::string>{"f"}));
}

TEST_F(JournalNamespaceRestoreTest, AFileMadeHereIsRebuiltFromItsWritesAlone) {
  const FileEntry created = ns().localCreate("/notes", false);
  const FileEntry hello = ns().localWrite(created.inode, 0, bytesOf("hello"));
  ns().localRename(created.inode, "/renamed");
  // Six bytes over five, so a restore that failed to shorten the file would read "hello!".
  ns().localWrite(created.inode, 0, bytesOf("world!"));
  const FileEntry current = ns().localEntry("/renamed");
  const FileEntry restored =
      ns().restoreLocalVersion(Uuid::random(), current, versionOf(current, *hello.head));
  // The version was saved while the file was still /notes; the restored copy goes to the current
  // path.
  EXPECT_EQ(restored.path, "/renamed");
  EXPECT_EQ(bytesOfNode(restored), bytesOf("hello"));
  const std::string rename = temporaryOf(restored);
  EXPECT_TRUE(rename.starts_with("/.varnex-upload-")) << rename;
  replayUntilIdle();
  const FileEntry uploaded = remote("/renamed");
  EXPECT_EQ(client_->readRanges(uploaded, 0, uploaded.size, false), bytesOf("hello"));
  EXPECT_EQ(serviceNames("/"), (std::vector<std::string>{"renamed"}));
}

TEST_F(JournalNamespaceRestoreTest, TheSameRequestIdRestoresOnce) {
  const FileEntry created = ns().localCreate("/f", false);
  const FileEntry one = ns().localWrite(created.inode, 0, bytesOf("one"));
  const FileEntry two = ns().localWrite(created.inode, 0, bytesOf("two!"));
  const FileEntry version = versionOf(two, *one.head);
  const Uuid id = Uuid::random();
  const FileEntry restored = ns().restoreLocalVersion(id, two, version);
  const std::string rows = count("mutations") + "/" + count("fs_nodes") + "/" + count("fs_links");
  // `two` has already been replaced by now, so the repeat has to be recognised by its id and not
  // refused as stale.
  EXPECT_EQ(ns().restoreLocalVersion(id, two, version), restored);
  EXPECT_EQ(count("mutations") + "/" + count("fs_nodes") + "/" + count("fs_links"), rows);
  // A repeat answers with the copy as it is now.
  const FileEntry edited = ns().localWrite(restored.inode, 3, bytesOf("+"));
  EXPECT_EQ(ns().restoreLocalVersion(id, two, version), edited);

  const std::string before = tables();
  // An id stays tied to the version it first restored; asking for another version with it is a
  // conflict.
  EXPECT_KESSA_FAILURE(ns().restoreLocalVersion(id, two, versionOf(two, *two.head)), 409,
                       Restore::kUsedForAnotherVersion);
  EXPECT_EQ(tables(), before);
}

// Every refusal, early or late, leaves the journal as it was, without even the request table.
TEST_F(JournalNamespaceRestoreTest, AnyFailureLeavesTheJournalUnchanged) {
  const FileEntry created = ns().localCreate("/f", false);
  const FileEntry one = ns().localWrite(created.inode, 0, bytesOf("one"));
  const FileEntry current = ns().localWrite(created.inode, 0, bytesOf("two"));
  const FileEntry other = ns().localCreate("/g", false);
  const FileEntry folder = ns().localCreate("/d", true);
  const FileEntry version = versionOf(current, *one.head);
  FileEntry stale = current;
  // The head still matches; one differing size is enough for the expected entry to count as
  // changed.
  stale.size += 1;
  FileEntry unknown = version;
  // A well-formed head that appears in no history, unlike `differs`, whose head is known but whose
  // size does not match the record.
  unknown.head = "local:" + Uuid::random().text();
  FileEntry differs = version;
  differs.size += 1;
  FileEntry foreign = version;
  foreign.drive = "another";
  const std::string before = tables();
  struct Case {
    const char* name;
    FileEntry expected;
    FileEntry version;
    std::string ending;
  };
  const Case cases[] = {
      {"stale", stale, version, std::string("412 ") + Restore::kFileChanged},
      {"folder", folder, version, std::string("400 ") + Restore::kChooseVersion},
      {"foreign", current, foreign, std::string("400 ") + Restore::kChooseVersion},
      {"other file", current, versionOf(other, *other.head),
       std::string("403 ") + Restore::kOtherFile},
      {"unknown", current, unknown, std::string("412 ") + Restore::kRefresh},
      {"differs", current, differs, std::string("412 ") + Restore::kRefresh},
  };
  for (const Case& item : cases) {
    // A random id per case keeps a refusal from being mistaken for a repeated request.
    EXPECT_EQ(testing::endingOf(
                  [&] { ns().restoreLocalVersion(Uuid::random(), item.expected, item.version); }),
              item.ending)
        << item.name;
  }
  // A queue that takes only part of the copy refuses it whole.
  reopen({.maxBytes = std::int64_t{1} << 30, .maxEntries = 8, .maxNamespaceBytes = 64 << 20});
  // Five changes are queued already, three for /f and one each for /g and /d, so a limit of 8
  // leaves room for three, fewer than the copy takes.
  EXPECT_KESSA_FAILURE(ns().restoreLocalVersion(Uuid::random(), current, version), 507,
                       MutationJournal::kJournalFull);
  EXPECT_EQ(tables(), before);
  EXPECT_FALSE(hasRestoreTable());
}

}  // namespace
}  // namespace kessa
