// The server over a file system without any optional operation: listings, renames, sizes,
// basic information and volume facts through the fallbacks, and no stream names.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/native-smb/smb/FileRequests.h"
#include "tests/native-smb/smb/PlainFilesystem.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace smb {
namespace {

using namespace testing;

// Lists names that no path element can be beside the folder's real children, as a drive whose
// service hands out such names would.
class ListingUnservableNames : public PlainFilesystem {
 public:
  using PlainFilesystem::PlainFilesystem;
  std::vector<served::DirEntry> listDir(const std::string& path) override {
    std::vector<served::DirEntry> listed = PlainFilesystem::listDir(path);
    for (const char* name : {"", ".", "..", "/"}) listed.push_back({name});
    listed.push_back({"a/b"});
    listed.push_back({std::string("a\0b", 3)});
    return listed;
  }
};

class FallbacksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().share("kessa", files_);
    tree_ = client_.treeConnect("kessa").second;
  }

  FileId open(const std::string& name, std::uint32_t disposition = kOpen,
              std::uint32_t options = 0) {
    const Created created = client_.create(tree_, name, disposition, options);
    EXPECT_EQ(created.status, 0u) << name;
    return created.id;
  }

  kessa::testing::TemporaryDirectory folder_;
  std::shared_ptr<PlainFilesystem> files_ =
      std::make_shared<ListingUnservableNames>(folder_.path());
  RunningServer server_;
  FileClient client_{server_.port()};
  std::uint32_t tree_ = 0;
};

TEST_F(FallbacksTest, AChildWhoseStatFailsIsLeftOutOfTheListing) {
  for (const char* name : {"a", "b", "c"}) kessa::testing::writeFile(folder_ / name, "");
  files_->hide("/b");
  const FileId root = open("", kOpen, kDirectoryFile);
  kessa::Bytes body(32, 0);
  storeLittle<std::uint16_t>(body, 0, 33);
  body[2] = 12;  // names only
  std::copy(root.begin(), root.end(), body.begin() + 8);
  storeLittle<std::uint32_t>(body, 28, 65536);
  body.push_back(0);
  const kessa::Bytes reply = client_.send(Command::kQueryDirectory, body);
  ASSERT_EQ(statusOfReply(reply), 0u);
  // ".", "..", "a", "c": 16 bytes each (12 + one or two UTF-16 units, padded to 8); none of
  // the unservable names the file system lists besides.
  EXPECT_EQ(loadLittle<std::uint32_t>(reply, 64 + 4), 64u);
}

TEST_F(FallbacksTest, RenamesCheckTheTargetThemselvesAndSizesRewriteTheContent) {
  kessa::testing::writeFile(folder_ / "a.txt", "abc");
  kessa::testing::writeFile(folder_ / "b.txt", "b");
  const FileId file = open("a.txt");
  EXPECT_EQ(client_.setInfo(file, 10, renameBuffer("b.txt", false)),
            statusOf(NtStatus::kObjectNameCollision));
  EXPECT_EQ(client_.setInfo(file, 10, renameBuffer("c.txt", false)), 0u);
  EXPECT_EQ(kessa::testing::readFile(folder_ / "c.txt"), "abc");

  // No open file and no truncation by path: the content is read, cut or grown, written back.
  kessa::Bytes size;
  appendLittle<std::int64_t>(size, 5);
  EXPECT_EQ(client_.setInfo(file, 20, size), 0u);
  EXPECT_EQ(kessa::testing::readFile(folder_ / "c.txt"), std::string("abc\0\0", 5));
  storeLittle<std::int64_t>(size, 0, 1);
  EXPECT_EQ(client_.setInfo(file, 19, size), 0u);
  EXPECT_EQ(kessa::testing::readFile(folder_ / "c.txt"), "a");
  storeLittle<std::int64_t>(size, 0, std::int64_t{1} << 40);
  EXPECT_EQ(client_.setInfo(file, 20, size), statusOf(NtStatus::kDiskFull));
  storeLittle<std::int64_t>(size, 0, -1);
  EXPECT_EQ(client_.setInfo(file, 20, size), statusOf(NtStatus::kNotSupported));
  EXPECT_EQ(kessa::testing::readFile(folder_ / "c.txt"), "a");
}

// The whole-content road once grew the content to the client's offset: 8 GiB for 3 bytes.
TEST_F(FallbacksTest, AWriteBeyondTheWholeContentLimitIsRefusedWithoutAllocating) {
  kessa::testing::writeFile(folder_ / "a.txt", "abc");
  const FileId file = open("a.txt");
  for (const std::uint64_t offset :
       {std::uint64_t{8} << 30, (std::uint64_t{1} << 30) - 2, std::uint64_t{1} << 62}) {
    EXPECT_EQ(client_.write(file, kessa::bytesOf("xyz"), offset), statusOf(NtStatus::kDiskFull))
        << offset;
  }
  EXPECT_EQ(kessa::testing::readFile(folder_ / "a.txt"), "abc");
  // The connection still serves, and writes within the limit go on working.
  EXPECT_EQ(client_.write(file, kessa::bytesOf("xyz"), 5), 0u);
  EXPECT_EQ(kessa::testing::readFile(folder_ / "a.txt"), std::string("abc\0\0xyz", 8));
}

TEST_F(FallbacksTest, WithoutOptionalOperationsTheServerSaysSo) {
  kessa::testing::writeFile(folder_ / "a.txt", "a");
  const FileId file = open("a.txt");
  kessa::Bytes basic(40, 0);
  storeLittle<std::uint32_t>(basic, 32, 0x80);
  EXPECT_EQ(client_.setInfo(file, 4, basic), statusOf(NtStatus::kNotSupported));
  EXPECT_EQ(client_.create(tree_, "a.txt:s", kOpenIf).status,
            statusOf(NtStatus::kObjectNameNotFound));
  EXPECT_EQ(client_.queryInfo(file, 1, 22).second.size(), 38u);  // "::$DATA" alone

  const kessa::Bytes attributes = client_.queryInfo(file, 2, 5).second;
  EXPECT_EQ(loadLittle<std::uint32_t>(attributes, 0), 0x6u);
  EXPECT_EQ(kessa::Bytes(attributes.begin() + 12, attributes.end()), utf16le("LUMA"));
}

}  // namespace
}  // namespace smb
