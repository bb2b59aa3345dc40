/*
 * Checks what an offline copy works out from its own fields, with no store on disk: its sizes and
 * id, whether it answers for a requested entry, and its JSON form. Each test builds copies around
 * entries from the shared kit and shares no state with the others. Matching needs equal drive,
 * head and size first, and only then looks at inode or path.
 */
#include <gtest/gtest.h>

#include "KessaCore/offline/OfflineCopy.h"
#include "tests/KessaCore/offline/OfflineTestKit.h"

namespace kessa {
namespace {

using testing::fileEntry;
using testing::folderEntry;

TEST(OfflineCopyTest, DerivedSizesOfFileAndFolderCopies) {
  const OfflineCopy file{.entry = fileEntry("/a.txt", "i1", "h1", 1234), .checksum = "c"};
  EXPECT_EQ(file.retainedFiles(), 1);
  EXPECT_EQ(file.retainedBytes(), 1234);
  EXPECT_EQ(file.diskBytes(), 1234);
  EXPECT_EQ(file.id(), "D1:i1");

  // A file copy without totals counts as one file of its entry's size, while a folder reports its
  // stored totals, even zero. Disk use adds the previous bytes: 500 + 70 = 570.
  OfflineCopy folder{
      .entry = folderEntry("/docs", "i2"), .checksum = "c", .fileCount = 0, .totalBytes = 0};
  EXPECT_EQ(folder.retainedFiles(), 0);
  EXPECT_EQ(folder.retainedBytes(), 0);
  folder.totalBytes = 500;
  folder.previousBytes = 70;
  EXPECT_EQ(folder.diskBytes(), 570);
}

TEST(OfflineCopyTest, MatchesTheSameVersionOnly) {
  const FileEntry kept = fileEntry("/a.txt", "i1", "h1", 10);
  struct Case {
    const char* what;
    FileEntry copy;
    FileEntry asked;
    bool matches;
  };
  FileEntry later = kept;
  later.modified += 100;
  later.mode = 0644;
  FileEntry otherDrive = kept;
  otherDrive.drive = "D2";
  // The inode differs too, so only the path, spelled with a combining accent, can make this match.
  FileEntry decomposed = fileEntry("/cafe\u0301.txt", "i9", "h1", 10);
  // With a head on both sides, either the inode or the path is enough. Without one, equal size and
  // path prove nothing about the version, so the inode must agree.
  const Case cases[] = {
      {"same entry", kept, kept, true},
      {"times and mode do not count", kept, later, true},
      {"another inode at the same path", kept, fileEntry("/a.txt", "i2", "h1", 10), true},
      {"another inode and path", kept, fileEntry("/b.txt", "i2", "h1", 10), false},
      {"same inode, moved", kept, fileEntry("/moved.txt", "i1", "h1", 10), true},
      {"another head", kept, fileEntry("/a.txt", "i1", "h2", 10), false},
      {"asked without head", kept, fileEntry("/a.txt", "i1", std::nullopt, 10), false},
      {"another size", kept, fileEntry("/a.txt", "i1", "h1", 11), false},
      {"another drive", kept, otherDrive, false},
      {"headless copy, same inode", fileEntry("/a.txt", "i1", std::nullopt, 10),
       fileEntry("/a.txt", "i1", std::nullopt, 10), true},
      {"headless copy, path alone", fileEntry("/a.txt", "i1", std::nullopt, 10),
       fileEntry("/a.txt", "i2", std::nullopt, 10), false},
      {"canonically equal path", fileEntry("/caf\u00e9.txt", "i1", "h1", 10), decomposed, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OfflineCopy{.entry = c.copy}.matches(c.asked), c.matches) << c.what;
  }
}

TEST(OfflineCopyTest, JsonKeepsDatesSince2001AndLeavesAbsentFieldsOut) {
  const OfflineCopy copy{.entry = fileEntry("/a.txt", "i1", "h1", 10),
                         .savedAt = Date{60},
                         .checksum = std::string(64, 'c')};
  const Json written = copy.toJson();
  EXPECT_EQ(written.at("savedAt"), 60);
  EXPECT_FALSE(written.contains("fileCount"));
  EXPECT_FALSE(written.contains("previousBytes"));
  const OfflineCopy read = OfflineCopy::fromJson(written);
  EXPECT_EQ(read, copy);
  // The stored 60 counts from 978'307'200 in Unix time, hence 978'307'260.
  EXPECT_DOUBLE_EQ(read.savedAt.unixSeconds(), 978'307'260.0);
}

}  // namespace
}  // namespace kessa
