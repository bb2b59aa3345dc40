/*
 * Checks when the previous revision of a kept folder is pruned and when it has to stay. A test
 * keeps a folder, changes one file at the service and keeps it again, which makes the first
 * revision the previous one. Both the commit and a later refresh consult the write journal of the
 * drive: a live writer, a reference to the older version or a journal that cannot be read holds
 * the revision back. Changes to the store run under its lock, while discarded folders are
 * collected in an OfflineTrash and deleted after the lock is released.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "KessaCore/offline/OfflineFiles.h"
#include "KessaCore/offline/OfflineTrash.h"
#include "platform/FileLock.h"
#include "tests/KessaCore/offline/OfflineKeepKit.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DependencyJournal.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::DependencyJournal;
using testing::kDrive;
using testing::KeepFixture;
using testing::kIdentity;
using testing::kMiB;
using testing::OfflineStoreWriter;
using testing::PipeSignal;

// A kept folder whose file a.bin changed at the service after the first keep: the first
// revision holds version "v-a", the second "v-a2".
struct ChangedFolder : KeepFixture {
  fs::path journalFolder() const { return support.path() / "Mounts" / kDrive / "write-journal"; }
  // The revision folders of the copy.
  std::vector<std::string> revisions() const { return namesIn(copyFolder(), "copy-"); }
  // The inode and size stay the same while version and content change. The entry is held twice, in
  // the file list and in its folder's listing, and both must be updated or the next keep would
  // work from two versions of one file.
  void changeAtTheService() {
    FileEntry& changed = files[0];
    ASSERT_EQ(changed.inode, block.inode);
    changed.head = "v-a2";
    content[changed.inode] = OfflineStoreWriter::pattern(changed.size, 9);
    directories[1].children[0] = changed;
  }
  // A refresh that finds the copy unchanged, which prunes.
  std::optional<OfflineCopy> refresh() const {
    // The trash is declared outside the locked call and destroyed when this method returns. The
    // deletion thus happens after the lock is released, and callers already see the pruned folders
    // gone.
    OfflineTrash trash(store.identityFolder(kIdentity));
    return store.locked(
        kIdentity, [&] { return store.unchanged(root, files, directories, kIdentity, trash); });
  }
  // A node resting on `head` of a.bin, as the journal stores it.
  Json nodeOn(const std::string& head) const {
    // Works on a copy of the original entry, so any version can be named without touching the
    // files that the next keep will use.
    FileEntry base = block;
    base.head = head;
    return Json{{"base", base.toJson()}};
  }
};

TEST(OfflineRetentionTest, WithoutAJournalThePreviousRevisionGoesAtTheCommit) {
  ChangedFolder folder;
  folder.keep();
  folder.changeAtTheService();
  folder.keep();
  EXPECT_EQ(folder.revisions().size(), 1u);
  EXPECT_EQ(folder.store.copies(kIdentity).at(0).previousBytes, 0);
  // The pruned revision is gone from the disk, not merely set aside under a trash name.
  EXPECT_TRUE(folder.namesIn(folder.store.identityFolder(kIdentity), "trash-").empty());
}

TEST(OfflineRetentionTest, AJournalWriterOfTheDriveKeepsThePreviousRevision) {
  ChangedFolder folder;
  folder.keep();
  const DependencyJournal journal(folder.journalFolder(), kIdentity, kDrive);
  PipeSignal locked;
  ChildProcess writer([&] {
    // The lock lives as long as this variable, and the pause below keeps the child inside its
    // scope until it is killed.
    const FileLock lock = FileLock::lock(FileLock::open(journal.folder() / "writer.lock"));
    locked.notify();
    ::pause();
    return 0;
  });
  // Without this wait the second keep could commit before the child has the lock, and the previous
  // revision would be pruned.
  ASSERT_TRUE(locked.wait()) << "the child did not take the writer lock";

  folder.changeAtTheService();
  folder.keep();
  const auto revisions = folder.revisions();
  ASSERT_EQ(revisions.size(), 2u);
  const OfflineCopy listed = folder.store.copies(kIdentity).at(0);
  EXPECT_EQ(listed.previousBytes, 8 * kMiB + 1);
  EXPECT_EQ(listed.entry.drive, kDrive);
  // The folder names do not tell which revision is older, so the check asks that exactly one of
  // the two carries the marker.
  EXPECT_NE(fs::exists(folder.copyFolder() / revisions[0] / "retained.json"),
            fs::exists(folder.copyFolder() / revisions[1] / "retained.json"))
      << "only the previous revision is marked retained";

  // Once the drive is closed, the next refresh prunes.
  writer.kill(SIGKILL);
  // Waiting for the child to end makes sure its lock is gone before the refresh looks at the
  // journal.
  writer.wait();
  ASSERT_TRUE(folder.refresh());
  EXPECT_EQ(folder.revisions().size(), 1u);
}

TEST(OfflineRetentionTest, ASavedChangeOnAnOlderVersionKeepsItsRevisionUntilItIsGone) {
  ChangedFolder folder;
  folder.keep();
  const DependencyJournal journal(folder.journalFolder(), kIdentity, kDrive);
  // The first node rests on the old version of a.bin. The second names another file as its copy
  // source, so the journal also holds a node without a base.
  journal.setNodes({folder.nodeOn("v-a"), Json{{"copySource", folder.empty.toJson()}}});
  folder.changeAtTheService();
  folder.keep();
  ASSERT_EQ(folder.revisions().size(), 2u);
  // The commit has already spared the old revision; the refresh goes through the decision again
  // and must come to the same answer.
  ASSERT_TRUE(folder.refresh());
  EXPECT_EQ(folder.revisions().size(), 2u) << "v-a is still referenced";

  // The reference moves to the version that the current revision holds, so nothing needs the older
  // one any more.
  journal.setNodes({folder.nodeOn("v-a2")});
  ASSERT_TRUE(folder.refresh());
  EXPECT_EQ(folder.revisions().size(), 1u);
  // Pruning must leave the current revision whole: the changed file still reads back with its new
  // content.
  EXPECT_EQ(folder.readBack(folder.files[0]), folder.content.at(folder.block.inode));
}

TEST(OfflineRetentionTest, NothingIsPrunedWhileTheJournalCannotBeTrusted) {
  struct Case {
    std::string name;
    std::function<void(ChangedFolder&)> prepare;
  };
  const std::vector<Case> cases = {
      {"a journal folder without writer.lock",
       [](ChangedFolder& f) {
         const DependencyJournal journal(f.journalFolder(), kIdentity, kDrive);
         fs::remove(journal.folder() / "writer.lock");
       }},
      {"a schema 1 journal",
       [](ChangedFolder& f) {
         const DependencyJournal journal(f.journalFolder(), kIdentity, kDrive);
         journal.exec("UPDATE journal_identity SET value='1' WHERE key='schema'");
       }},
      {"a node record that does not match its digest",
       [](ChangedFolder& f) {
         const DependencyJournal journal(f.journalFolder(), kIdentity, kDrive);
         journal.exec("INSERT INTO fs_nodes VALUES(X'7B7D','0')");
       }},
      {"a drive id that is no identity",
       [](ChangedFolder& f) {
         // The drive id is changed in the root, the files and the listings alike, so that the copy
         // still agrees with itself. Used as a path component, the id would lead out of the Mounts
         // folder.
         for (FileEntry* entry : {&f.root, &f.files[0], &f.files[1], &f.files[2]}) {
           entry->drive = "../" + kDrive;
         }
         for (OfflineDirectory& listing : f.directories) {
           listing.entry.drive = "../" + kDrive;
           for (FileEntry& child : listing.children) child.drive = "../" + kDrive;
         }
       }},
  };
  // Each case starts from a new store, and the journal is spoiled before the first keep. The last
  // case has no journal at all, yet both revisions stay, unlike a drive with a proper id and no
  // journal.
  for (const Case& c : cases) {
    ChangedFolder folder;
    c.prepare(folder);
    folder.keep();
    folder.changeAtTheService();
    folder.keep();
    EXPECT_EQ(folder.revisions().size(), 2u) << c.name;
  }
}

TEST(OfflineRetentionTest, RemovingACopyTakesEveryRevisionWhateverTheJournalSays) {
  ChangedFolder folder;
  folder.keep();
  const DependencyJournal journal(folder.journalFolder(), kIdentity, kDrive);
  // This reference would protect the older revision from pruning. Removing the whole copy must
  // ignore it.
  journal.setNodes({folder.nodeOn("v-a")});
  folder.changeAtTheService();
  folder.keep();
  ASSERT_EQ(folder.revisions().size(), 2u);
  {
    // The inner scope ends the life of the trash, so the checks before and after the closing brace
    // see the states before and after the deletion. One trash folder accounts for both revisions.
    OfflineTrash trash(folder.store.identityFolder(kIdentity));
    folder.store.locked(kIdentity,
                        [&] { folder.store.remove(kIdentity, folder.root.inode, trash); });
    EXPECT_FALSE(fs::exists(folder.copyFolder()));
    EXPECT_EQ(folder.namesIn(folder.store.identityFolder(kIdentity), "trash-").size(), 1u)
        << "the deletion waits for the lock's release";
  }
  EXPECT_TRUE(folder.namesIn(folder.store.identityFolder(kIdentity), "trash-").empty());
  EXPECT_TRUE(folder.store.copies(kIdentity).empty());
  // A copy that is not there is removed without a failure.
  OfflineTrash trash(folder.store.identityFolder(kIdentity));
  EXPECT_NO_THROW(folder.store.locked(
      kIdentity, [&] { folder.store.remove(kIdentity, folder.root.inode, trash); }));
}

}  // namespace
}  // namespace kessa
