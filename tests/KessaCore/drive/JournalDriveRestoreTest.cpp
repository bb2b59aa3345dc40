// Restoring a locally saved version through the journal drive: only a request of this account
// and drive is taken, the file then reads as that version, and every freshness is forgotten.
#include <gtest/gtest.h>

#include "KessaCore/namespace/JournalNamespace.h"
#include "tests/KessaCore/drive/JournalDriveFixture.h"

namespace kessa {
namespace {

using testing::JournalDriveFixture;

class JournalDriveRestoreTest : public JournalDriveFixture {
 protected:
  // The saved versions of `file`, newest first, as the app reads them beside the host.
  std::vector<LocalFileVersion> history(const FileEntry& file) {
    auto reader =
        MutationJournal::openReader(folder(), client_->journalIdentity(driveId_), driveId_);
    JournalNamespace view(*reader, clock_);
    return view.fileHistory(file).changes;
  }
};

TEST_F(JournalDriveRestoreTest, ARestoreBringsAVersionBackAndForgetsFreshness) {
  JournalDrive& drive = started(options());
  const std::string root = drive.entryAt("/").inode;
  drive.setNetworkAvailable(false);  // the changes stay saved here
  const FileEntry created = drive.create("/f.txt", false);
  drive.write(created.inode, 0, bytesOf("one"));
  const FileEntry current = drive.write(created.inode, 0, bytesOf("two"));
  const auto versions = history(current);
  ASSERT_GE(versions.size(), 2u);
  const FileEntry one = versions[1].entry;

  LocalHistoryRestore foreign{Uuid::random(), std::string(64, '0'), current, one};
  EXPECT_KESSA_FAILURE(drive.restoreLocalVersion(foreign), KessaFailure::kRefused,
                       LocalHistoryRestore::kOtherJournal);
  EXPECT_EQ(textOf(drive.read(current.inode, 0, 3)), "two");

  const LocalHistoryRestore mine{Uuid::random(), client_->journalIdentity(driveId_), current, one};
  const FileEntry restored = drive.restoreLocalVersion(mine);
  EXPECT_EQ(restored.path, "/f.txt");
  EXPECT_EQ(textOf(drive.read(restored.inode, 0, 3)), "one");

  // Within the window, and still the listing is asked for again.
  drive.setNetworkAvailable(true);
  const std::size_t before = calls("directory_snapshot");
  drive.list(root);
  EXPECT_EQ(calls("directory_snapshot"), before + 1);
}

}  // namespace
}  // namespace kessa
