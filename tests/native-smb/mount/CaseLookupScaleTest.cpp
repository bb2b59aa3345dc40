// Letter-case lookups of the served drive at scale: the SMB server over the helper's file system
// over a real pipe pair to the journal host's mount service over a real journal drive on the
// service double. The host end counts every request and the bytes of its replies, so a folder
// read whole through the bridge shows. Folders of 10, 1,000 and 10,000 entries are made at the
// service and loaded with one listing, not through SMB.
#include <gtest/gtest.h>

#include <map>

#include "KessaCore/records/KessaFailure.h"
#include "native-smb/smb/commands/CaseResolver.h"
#include "tests/native-smb/mount/CountedDriveTest.h"

namespace nativemount {
namespace {

using namespace smb::testing;

using CaseLookupScaleTest = testing::CountedDriveTest;

TEST_F(CaseLookupScaleTest, ACreateCostsTheSameRequestsWhateverTheFolderHolds) {
  for (const int count : {10, 1000, 10000}) {
    SCOPED_TRACE(count);
    const std::string folder = folderOf(count);
    host_->takeRequests();

    // A new file: looked up once, made and opened with one request, written and synced at the
    // close with one more.
    const Created created = smb_->create(tree_, smbName(folder + "/New File.txt"), kCreate);
    ASSERT_EQ(created.status, 0u);
    EXPECT_EQ(created.action, 2u);
    EXPECT_EQ(created.endOfFile, 0u);
    EXPECT_EQ(smb_->write(created.id, kessa::Bytes{'4', 'k'}), 0u);
    EXPECT_EQ(smb_->close(created.id), 0u);
    // Five entries at most, however many the folder holds.
    EXPECT_LT(host_->replyBytes(), 5u * 512u);
    EXPECT_EQ(host_->takeRequests(),
              (std::map<std::string, int>{{"replace", 1}, {"resolve", 1}, {"write", 1}}));

    // An existing file in another letter case: its lookup tells what the open reports, and
    // opens it.
    const Created opened =
        smb_->create(tree_, smbName("/F" + std::to_string(count) + "/NEW FILE.TXT"), kOpen);
    ASSERT_EQ(opened.status, 0u);
    EXPECT_EQ(opened.action, 1u);
    EXPECT_EQ(opened.endOfFile, 2u);
    EXPECT_EQ(smb_->close(opened.id), 0u);
    EXPECT_EQ(host_->takeRequests(), (std::map<std::string, int>{{"resolve", 1}}));

    // A delete: its lookup, then the removal.
    const Created doomed =
        smb_->create(tree_, smbName(folder + "/new file.txt"), kOpen, kDeleteOnClose);
    ASSERT_EQ(doomed.status, 0u);
    EXPECT_EQ(smb_->close(doomed.id), 0u);
    EXPECT_EQ(host_->takeRequests(), (std::map<std::string, int>{{"remove", 1}, {"resolve", 1}}));
    EXPECT_THROW(drive_->entryAt(folder + "/New File.txt"), kessa::KessaFailure);

    EXPECT_EQ(smb::CaseResolver::resolve(*files_, folder + "/README.TXT"), folder + "/readme.txt");
    EXPECT_EQ(host_->takeRequests(), (std::map<std::string, int>{{"resolve", 1}}));

    // A rename at the service reaches the drive as the change feed tells it.
    renameRemotely(folder + "/readme.txt", folder + "/Notes.md");
    EXPECT_EQ(smb::CaseResolver::resolve(*files_, folder + "/NOTES.MD"), folder + "/Notes.md");
    EXPECT_EQ(smb::CaseResolver::resolve(*files_, folder + "/README.TXT"), folder + "/README.TXT");
  }
}

TEST_F(CaseLookupScaleTest, NamesMadeThroughTheDriveAreFoundInAnyCase) {
  const std::string folder = folderOf(10);
  JournalFilesystem& files = *files_;
  EXPECT_EQ(smb::CaseResolver::resolve(files, folder + "/README.txt"), folder + "/readme.txt");
  files.mkDir(folder + "/Sub", 0755);
  files.writeFile(folder + "/Sub/Deep.TXT", {}, 0644);
  EXPECT_EQ(smb::CaseResolver::resolve(files, "/F10/SUB/deep.txt"), folder + "/Sub/Deep.TXT");
  // A name gone since the folder's names were kept is not found.
  files.deleteFile(folder + "/readme.txt");
  EXPECT_EQ(smb::CaseResolver::resolve(files, folder + "/README.TXT"), folder + "/README.TXT");
  // Of two names that differ only in case, the first in byte order.
  files.writeFile(folder + "/readme.txt", {}, 0644);
  files.writeFile(folder + "/Readme.txt", {}, 0644);
  EXPECT_EQ(smb::CaseResolver::resolve(files, folder + "/README.TXT"), folder + "/Readme.txt");
  files.renameWithOptions(folder + "/Readme.txt", folder + "/Other.txt", false);
  EXPECT_EQ(smb::CaseResolver::resolve(files, folder + "/README.TXT"), folder + "/readme.txt");
}

}  // namespace
}  // namespace nativemount
