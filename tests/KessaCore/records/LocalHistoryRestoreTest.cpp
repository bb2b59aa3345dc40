/*
 * Checks who may use a request to restore a file's earlier version. The caller hands checkBelongs
 * its journal identity and drive, and any mismatch ends in a 403 failure with the same message,
 * whichever part differed.
 */
#include <gtest/gtest.h>

#include "KessaCore/records/LocalHistoryRestore.h"
#include "tests/support/Failures.h"

namespace kessa {
namespace {

FileEntry entryOf(const std::string& drive, const std::string& head) {
  return FileEntry{.drive = drive,
                   .path = "/a/b",
                   .inode = "I1",
                   .kind = "file",
                   .head = head,
                   .size = 3,
                   .modified = 1.5,
                   .mode = 0644,
                   .xattrs = "{}"};
}

// Both entries sit on drive "d" and differ only in head, so the plain request passes and each
// refusal below comes from one changed value.
const LocalHistoryRestore kRequest{.id = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"),
                                   .identity = std::string(64, 'a'),
                                   .expected = entryOf("d", "local:A"),
                                   .version = entryOf("d", "local:B")};

TEST(LocalHistoryRestoreTest, BelongsOnlyToItsOwnJournalAndDrive) {
  EXPECT_NO_THROW(kRequest.checkBelongs(std::string(64, 'a'), "d"));
  EXPECT_KESSA_FAILURE(kRequest.checkBelongs(std::string(64, 'b'), "d"), 403,
                       LocalHistoryRestore::kOtherJournal);
  EXPECT_KESSA_FAILURE(kRequest.checkBelongs(std::string(64, 'a'), "e"), 403,
                       LocalHistoryRestore::kOtherJournal);
  // Here the expected entry still names "d" and only the version names "e", so looking at one of
  // the two entries is not enough.
  LocalHistoryRestore mixed = kRequest;
  mixed.version.drive = "e";
  EXPECT_KESSA_FAILURE(mixed.checkBelongs(std::string(64, 'a'), "d"), 403,
                       LocalHistoryRestore::kOtherJournal);
}

}  // namespace
}  // namespace kessa
