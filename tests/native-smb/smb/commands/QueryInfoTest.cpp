// QUERY_INFO of open handles over real sockets: the file classes clients read before they copy
// a file, and the volume classes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "native-smb/smb/commands/QueryInfo.h"
#include "tests/native-smb/folder/LocalFolderFilesystem.h"
#include "tests/native-smb/smb/FileRequests.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace smb {
namespace {

using namespace testing;

// The tests open a file or the share's root and compare the raw bytes of each information class
// with known facts: the 5000 bytes written in SetUp, the inode the host reports, and the fixed
// volume figures of the local test file system. The share is registered before the tree connect,
// and its id is used by each create. Members are declared so that the server exists before the
// client asks for its port, and the folder outlasts both.
class QueryInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder_ / "docs");
    kessa::testing::writeFile(folder_ / "docs" / "a.txt", std::string(5000, 'a'));
    server_.server().share("kessa",
                           std::make_shared<kessa::testing::LocalFolderFilesystem>(folder_.path()));
    tree_ = client_.treeConnect("kessa").second;
  }

  std::pair<std::uint32_t, kessa::Bytes> query(const FileId& id, std::uint8_t type,
                                               std::uint8_t infoClass) {
    return client_.queryInfo(id, type, infoClass);
  }

  kessa::testing::TemporaryDirectory folder_;
  RunningServer server_;
  FileClient client_{server_.port()};
  std::uint32_t tree_ = 0;
};

TEST_F(QueryInfoTest, FileClassesDescribeTheHandle) {
  // Opened in upper case on purpose: the name reported below is the stored spelling, not the one
  // requested.
  const Created file = client_.create(tree_, "DOCS\\A.TXT", kOpen);
  ASSERT_EQ(file.status, 0u);
  const auto [status, all] = query(file.id, 1, 18);
  ASSERT_EQ(status, 0u);
  const kessa::Bytes name = utf16le("\\docs\\a.txt");
  // The name "\\docs\\a.txt" has 11 characters, so 22 bytes follow the 100 fixed ones.
  ASSERT_EQ(all.size(), 100u + name.size());
  EXPECT_TRUE(std::equal(name.begin(), name.end(), all.end() - name.size()));
  EXPECT_EQ(loadLittle<std::uint64_t>(all, 40), 8192u);  // AllocationSize
  EXPECT_EQ(loadLittle<std::uint64_t>(all, 48), 5000u);  // EndOfFile
  // The file id number is the file's inode, in class 18 and in class 6 alike.
  struct stat host {};
  ASSERT_EQ(::stat((folder_ / "docs" / "a.txt").c_str(), &host), 0);
  EXPECT_EQ(loadLittle<std::uint64_t>(all, 64), host.st_ino);
  EXPECT_EQ(query(file.id, 1, 6).second, kessa::Bytes(all.begin() + 64, all.begin() + 72));

  const Created root = client_.create(tree_, "", kOpen);
  // The root's name is a single backslash: a length of 2, then one UTF-16 character.
  EXPECT_EQ(query(root.id, 1, 9).second, (kessa::Bytes{2, 0, 0, 0, '\\', 0}));
  const kessa::Bytes standard = query(root.id, 1, 5).second;
  ASSERT_EQ(standard.size(), 24u);
  // A folder reports size 0 and, at byte 16, one link.
  EXPECT_EQ(loadLittle<std::uint64_t>(standard, 8), 0u);
  EXPECT_EQ(loadLittle<std::uint32_t>(standard, 16), 1u);
  EXPECT_EQ(standard[21], 1);  // Directory
  EXPECT_TRUE(query(root.id, 1, 22).second.empty());
  // One entry for the unnamed data stream: 24 fixed bytes plus 14 for "::$DATA". The root has no
  // such stream and lists nothing.
  EXPECT_EQ(query(file.id, 1, 22).second.size(), 38u);
}

TEST_F(QueryInfoTest, VolumeClassesAndRefusals) {
  const Created root = client_.create(tree_, "", kOpen);
  const kessa::Bytes size = query(root.id, 2, 3).second;
  ASSERT_EQ(size.size(), 24u);
  // Total and free space count allocation units, not bytes. A unit is 8 sectors of 512 bytes, or
  // 4096, so the total is 4 GiB and half of it is free.
  EXPECT_EQ(loadLittle<std::uint64_t>(size, 0), 1048576u);
  EXPECT_EQ(loadLittle<std::uint64_t>(size, 8), 524288u);
  EXPECT_EQ(loadLittle<std::uint32_t>(size, 16), 8u);
  EXPECT_EQ(loadLittle<std::uint32_t>(size, 20), 512u);
  const kessa::Bytes attributes = query(root.id, 2, 5).second;
  // Case-preserved names, Unicode on disk, named streams; the name the file system gives.
  EXPECT_EQ(loadLittle<std::uint32_t>(attributes, 0), 0x00040006u);
  // The file system name follows 12 fixed bytes.
  EXPECT_EQ(kessa::Bytes(attributes.begin() + 12, attributes.end()), utf16le("NTFS"));
  const kessa::Bytes volume = query(root.id, 2, 1).second;
  // The volume label starts at byte 18 and is the name of the share.
  EXPECT_EQ(kessa::Bytes(volume.begin() + 18, volume.end()), utf16le("kessa"));

  // An info type the server does not offer and an unknown class give different statuses. Class 10
  // is for renaming, so it can be set but not queried.
  EXPECT_EQ(query(root.id, 3, 0).first, statusOf(NtStatus::kNotSupported));
  EXPECT_EQ(query(root.id, 1, 10).first, statusOf(NtStatus::kInvalidInfoClass));
  EXPECT_EQ(query(root.id, 4, 1).first, statusOf(NtStatus::kInvalidInfoClass));
  // The id matches no open handle, so the query is refused as for a closed file.
  EXPECT_EQ(query(FileId{3}, 1, 4).first, statusOf(NtStatus::kFileClosed));
}

}  // namespace
}  // namespace smb
