// CREATE through the SMB server over the helper's file system and the journal host's mount
// service on a real journal drive: what each disposition does to a drive's file and what it
// costs in bridge requests, now that the name's lookup tells whether it exists, one request
// makes or empties a file and opens it, and one request does both for a disposition that
// empties or makes the file whichever it finds.
#include <gtest/gtest.h>

#include <map>

#include "KessaCore/records/KessaFailure.h"
#include "platform/Bytes.h"
#include "tests/native-smb/mount/CountedDriveTest.h"

namespace nativemount {
namespace {

using namespace smb::testing;
using Requests = std::map<std::string, int>;

using JournalCreateTest = testing::CountedDriveTest;

const kessa::Bytes kTenBytes = kessa::bytesOf("0123456789");

TEST_F(JournalCreateTest, EachDispositionOpensEmptiesOrMakesTheFileWithOneRequestAfterTheLookup) {
  struct Case {
    bool exists;
    std::uint32_t disposition;
    smb::NtStatus status;
    std::uint32_t action;
    std::uint64_t endOfFile;
    Requests requests;
  };
  const Requests opened{{"resolve", 1}};
  const Requests made{{"replace", 1}, {"resolve", 1}};
  const Requests replaced{{"replace", 1}};
  const Requests lookedUp{{"resolve", 1}};
  const Case cases[] = {
      {true, kSupersede, smb::NtStatus::kSuccess, 0, 0, replaced},
      {true, kOpen, smb::NtStatus::kSuccess, 1, 10, opened},
      {true, kCreate, smb::NtStatus::kObjectNameCollision, 0, 0, lookedUp},
      {true, kOpenIf, smb::NtStatus::kSuccess, 1, 10, opened},
      {true, kOverwrite, smb::NtStatus::kSuccess, 3, 0, made},
      {true, kOverwriteIf, smb::NtStatus::kSuccess, 3, 0, replaced},
      {false, kSupersede, smb::NtStatus::kSuccess, 2, 0, replaced},
      {false, kOpen, smb::NtStatus::kObjectNameNotFound, 0, 0, lookedUp},
      {false, kCreate, smb::NtStatus::kSuccess, 2, 0, made},
      {false, kOpenIf, smb::NtStatus::kSuccess, 2, 0, made},
      {false, kOverwrite, smb::NtStatus::kObjectNameNotFound, 0, 0, lookedUp},
      {false, kOverwriteIf, smb::NtStatus::kSuccess, 2, 0, replaced},
  };
  int index = 0;
  for (const Case& test : cases) {
    const std::string path = "/case-" + std::to_string(index++) + ".txt";
    SCOPED_TRACE(path);
    if (test.exists) {
      model().addFile(driveId_, path, kTenBytes);
      drive_->remoteDidChange();
    }
    host_->takeRequests();
    const Created created = smb_->create(tree_, smbName(path), test.disposition);
    EXPECT_EQ(created.status, statusOf(test.status));
    EXPECT_EQ(host_->takeRequests(), test.requests);
    if (test.status != smb::NtStatus::kSuccess) {
      if (!test.exists) {
        EXPECT_THROW(drive_->entryAt(path), kessa::KessaFailure);
      }
      continue;
    }
    EXPECT_EQ(created.action, test.action);
    EXPECT_EQ(created.endOfFile, test.endOfFile);
    EXPECT_EQ(created.allocation, test.endOfFile == 0 ? 0u : 4096u);
    EXPECT_EQ(created.attributes, 0x20u);
    // The handle reads what the drive now holds, through the file the CREATE opened.
    const auto [status, bytes] = smb_->read(created.id, 100);
    if (test.endOfFile == 0) {
      EXPECT_EQ(status, statusOf(smb::NtStatus::kEndOfFile));
    } else {
      EXPECT_EQ(bytes, kTenBytes);
    }
    EXPECT_EQ(drive_->entryAt(path).size, static_cast<std::int64_t>(test.endOfFile));
    EXPECT_EQ(smb_->close(created.id), 0u);
  }
}

TEST_F(JournalCreateTest, ANameInAnotherCaseReachesTheStoredFileAndNoOtherIsMade) {
  model().addFolder(driveId_, "/docs");
  model().addFile(driveId_, "/docs/report.txt", kTenBytes);
  drive_->remoteDidChange();

  const Created opened = smb_->create(tree_, "DOCS\\REPORT.TXT", kOpen);
  ASSERT_EQ(opened.status, 0u);
  EXPECT_EQ(opened.endOfFile, 10u);
  EXPECT_EQ(smb_->read(opened.id, 100).second, kTenBytes);
  EXPECT_EQ(smb_->close(opened.id), 0u);

  const Created emptied = smb_->create(tree_, "Docs\\Report.TXT", kOverwriteIf);
  ASSERT_EQ(emptied.status, 0u);
  EXPECT_EQ(emptied.action, 3u);
  EXPECT_EQ(emptied.endOfFile, 0u);
  EXPECT_EQ(smb_->write(emptied.id, kessa::bytesOf("new")), 0u);
  EXPECT_EQ(smb_->close(emptied.id), 0u);
  EXPECT_EQ(drive_->entryAt("/docs/report.txt").size, 3);
  std::vector<std::string> names;
  for (const kessa::FileEntry& entry : drive_->list(drive_->entryAt("/docs").inode)) {
    names.push_back(entry.path);
  }
  EXPECT_EQ(names, std::vector<std::string>{"/docs/report.txt"});
}

TEST_F(JournalCreateTest, AFolderRenamedElsewhereTakesNewFilesOnlyUnderItsNewName) {
  model().addFolder(driveId_, "/Old");
  model().addFile(driveId_, "/Old/kept.txt", kTenBytes);
  drive_->remoteDidChange();
  const Created first = smb_->create(tree_, "Old\\KEPT.txt", kOpen);
  ASSERT_EQ(first.status, 0u);
  EXPECT_EQ(smb_->close(first.id), 0u);
  renameRemotely("/Old", "/Renamed");

  const Created moved = smb_->create(tree_, "Renamed\\second.txt", kCreate);
  ASSERT_EQ(moved.status, 0u);
  EXPECT_EQ(moved.action, 2u);
  EXPECT_EQ(drive_->entryAt("/Renamed/second.txt").size, 0);
  // The old name is gone: nothing is made under it, and the lookup finds the kept file anew.
  EXPECT_EQ(smb_->create(tree_, "Old\\third.txt", kCreate).status,
            statusOf(smb::NtStatus::kObjectNameNotFound));
  EXPECT_THROW(drive_->entryAt("/Old"), kessa::KessaFailure);
  const Created kept = smb_->create(tree_, "renamed\\KEPT.TXT", kOpen);
  ASSERT_EQ(kept.status, 0u);
  EXPECT_EQ(kept.endOfFile, 10u);
}

TEST_F(JournalCreateTest, FoldersAreRefusedWhereAFileIsAskedAndMadeWhereAFolderIs) {
  model().addFolder(driveId_, "/folder");
  model().addFile(driveId_, "/file.txt", kTenBytes);
  drive_->remoteDidChange();
  host_->takeRequests();
  struct Case {
    std::string name;
    std::uint32_t disposition;
    std::uint32_t options;
    smb::NtStatus status;
  };
  const Case cases[] = {
      {"folder", kOverwriteIf, 0, smb::NtStatus::kFileIsADirectory},
      {"folder", kSupersede, 0, smb::NtStatus::kFileIsADirectory},
      {"FOLDER", kOverwriteIf, 0, smb::NtStatus::kFileIsADirectory},
      {"folder", kOpen, kNonDirectoryFile, smb::NtStatus::kFileIsADirectory},
      {"file.txt", kOpen, kDirectoryFile, smb::NtStatus::kNotADirectory},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name + " " + std::to_string(test.disposition));
    EXPECT_EQ(smb_->create(tree_, test.name, test.disposition, test.options).status,
              statusOf(test.status));
  }
  // No folder was emptied nor a file opened for them, and no file was made beside the folder:
  // the three that would empty a file ask for that and the host answers with the folder as it
  // is.
  EXPECT_EQ(host_->takeRequests(), (Requests{{"replace", 3}, {"resolve", 2}}));
  EXPECT_EQ(drive_->entryAt("/file.txt").size, 10);
  EXPECT_EQ(drive_->entryAt("/folder").kind, "directory");
  EXPECT_EQ(drive_->list(drive_->entryAt("/").inode).size(), 2u);

  const Created folder = smb_->create(tree_, "new folder", kCreate, kDirectoryFile);
  ASSERT_EQ(folder.status, 0u);
  EXPECT_EQ(folder.action, 2u);
  EXPECT_EQ(folder.attributes, 0x10u);
  EXPECT_EQ(drive_->entryAt("/new folder").kind, "directory");
}

TEST_F(JournalCreateTest, AStreamIsMadeOnItsFileAndFoundInAnyCase) {
  model().addFile(driveId_, "/a.txt", kTenBytes);
  drive_->remoteDidChange();
  const Created made = smb_->create(tree_, "a.txt:meta", kOverwriteIf);
  ASSERT_EQ(made.status, 0u);
  EXPECT_EQ(made.action, 2u);
  EXPECT_EQ(made.endOfFile, 0u);
  EXPECT_EQ(smb_->write(made.id, kessa::bytesOf("tag")), 0u);
  EXPECT_EQ(smb_->close(made.id), 0u);

  const Created reopened = smb_->create(tree_, "A.TXT:META", kOpen);
  ASSERT_EQ(reopened.status, 0u);
  EXPECT_EQ(reopened.endOfFile, 3u);
  EXPECT_EQ(smb_->read(reopened.id, 100).second, kessa::bytesOf("tag"));
  // The file's own content is untouched.
  EXPECT_EQ(drive_->entryAt("/a.txt").size, 10);
}

}  // namespace
}  // namespace nativemount
