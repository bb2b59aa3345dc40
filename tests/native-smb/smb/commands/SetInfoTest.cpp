// SET_INFO over real sockets: basic information, renames, delete on close and sizes, with the
// refusals of each, and renames that move the paths of every handle on the share.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "native-smb/smb/wire/FileTime.h"
#include "tests/native-smb/folder/LocalFolderFilesystem.h"
#include "tests/native-smb/smb/FileRequests.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace smb {
namespace {

using namespace testing;

// Information class numbers of SET_INFO for files.
constexpr std::uint8_t kBasic = 4, kRename = 10, kDisposition = 13, kAllocation = 19,
                       kEndOfFile = 20;

// The 40 bytes of FILE_BASIC_INFORMATION: four times of 8 bytes, then the attributes at 32. A time
// or attribute field of zero asks for no change, so only the given fields have an effect.
kessa::Bytes basicBuffer(std::uint64_t lastWrite, std::uint32_t attributes) {
  kessa::Bytes buffer(40, 0);
  storeLittle(buffer, 16, lastWrite);
  storeLittle(buffer, 32, attributes);
  return buffer;
}

// Allocation and end-of-file information share this layout: one signed 64-bit size.
kessa::Bytes sizeBuffer(std::int64_t size) {
  kessa::Bytes buffer;
  appendLittle(buffer, size);
  return buffer;
}

class SetInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().share("kessa",
                           std::make_shared<kessa::testing::LocalFolderFilesystem>(folder_.path()));
    tree_ = client_.treeConnect("kessa").second;
  }

  // Opens or creates a file and expects success. A failure is recorded but does not stop the test,
  // which then goes on with the id that came back.
  FileId open(const std::string& name, std::uint32_t disposition = kOpen,
              std::uint32_t options = 0) {
    const Created created = client_.create(tree_, name, disposition, options);
    EXPECT_EQ(created.status, 0u) << name;
    return created.id;
  }

  // The name FileNameInformation reports for `id`.
  std::string nameOf(FileClient& client, const FileId& id) {
    // The name's length takes the first 4 bytes; the UTF-16 name follows.
    const kessa::Bytes name = client.queryInfo(id, 1, 9).second;
    return fromUtf16le(kessa::ByteView(name).subspan(4));
  }

  // Declared in the order they depend on each other: the server outlives the client, and the
  // folder outlives both.
  kessa::testing::TemporaryDirectory folder_;
  RunningServer server_;
  FileClient client_{server_.port()};
  std::uint32_t tree_ = 0;
};

TEST_F(SetInfoTest, BasicInformationSetsTheLastWriteTimeAndRefusesMarkersAndFarFutures) {
  kessa::testing::writeFile(folder_ / "a.txt", "a");
  struct stat before {};
  ASSERT_EQ(::stat((folder_ / "a.txt").c_str(), &before), 0);
  const FileId file = open("a.txt");
  // Nothing asked: success without touching the file.
  EXPECT_EQ(client_.setInfo(file, kBasic, basicBuffer(0, 0)), 0u);
  struct stat after {};
  ASSERT_EQ(::stat((folder_ / "a.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  // Nanoseconds are compared too, because a rewrite within the same second would leave the seconds
  // equal.
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  const auto when = served::FileTimePoint(std::chrono::seconds(1000000000));
  EXPECT_EQ(client_.setInfo(file, kBasic, basicBuffer(filetime(when), 0)), 0u);
  ASSERT_EQ(::stat((folder_ / "a.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);

  // The values -1 and -2 are markers in the protocol, not times, and are refused as unsupported.
  EXPECT_EQ(client_.setInfo(file, kBasic, basicBuffer(~std::uint64_t{0}, 0)),
            statusOf(NtStatus::kNotSupported));
  EXPECT_EQ(client_.setInfo(file, kBasic, basicBuffer(~std::uint64_t{0} - 1, 0)),
            statusOf(NtStatus::kNotSupported));
  // One tick of 100 ns after the latest time accepted below, hence the first moment of year 10000.
  EXPECT_EQ(client_.setInfo(file, kBasic, basicBuffer(0x24C85A5ED1C04000, 0)),
            statusOf(NtStatus::kInvalidParameter));
  // The last moment of year 9999, past a nanosecond clock's end in 2262, is a time like any
  // other (the disk keeps what it can of it).
  EXPECT_EQ(client_.setInfo(file, kBasic, basicBuffer(0x24C85A5ED1C03FFF, 0)), 0u);
  ASSERT_EQ(::stat((folder_ / "a.txt").c_str(), &after), 0);
  EXPECT_GT(after.st_mtim.tv_sec, 1000000000);
  // One byte short of the structure.
  EXPECT_EQ(client_.setInfo(file, kBasic, kessa::Bytes(39, 0)),
            statusOf(NtStatus::kInvalidParameter));
}

TEST_F(SetInfoTest, RenamesRefuseCollisionsAndMalformedFields) {
  kessa::testing::writeFile(folder_ / "a.txt", "a");
  kessa::testing::writeFile(folder_ / "b.txt", "b");
  const FileId file = open("a.txt");
  EXPECT_EQ(client_.setInfo(file, kRename, renameBuffer("b.txt", false)),
            statusOf(NtStatus::kObjectNameCollision));

  kessa::Bytes odd = renameBuffer("c.txt", false);
  // The name length, at offset 16, counts bytes of UTF-16, so an odd value cannot be right.
  storeLittle<std::uint32_t>(odd, 16, 3);
  kessa::Bytes beyond = renameBuffer("c.txt", false);
  // "c.txt" takes 10 bytes, so a length of 12 reaches past the end of the buffer.
  storeLittle<std::uint32_t>(beyond, 16, 12);
  kessa::Bytes rooted = renameBuffer("c.txt", false);
  // The root directory handle at offset 8 must be zero: names are taken from the root of the
  // share.
  storeLittle<std::uint64_t>(rooted, 8, 1);
  kessa::Bytes replaceTwo = renameBuffer("c.txt", false);
  // The replace flag is a boolean, and values other than 0 and 1 are refused.
  replaceTwo[0] = 2;
  // The last two are an empty name and a buffer one byte short of the 20 that come before the
  // name.
  for (const kessa::Bytes& malformed :
       {odd, beyond, rooted, replaceTwo, renameBuffer("", false), kessa::Bytes(19, 0)}) {
    EXPECT_EQ(client_.setInfo(file, kRename, malformed), statusOf(NtStatus::kInvalidParameter));
  }
  // A stream cannot be the target of a file's rename.
  EXPECT_EQ(client_.setInfo(file, kRename, renameBuffer("c.txt:s", false)),
            statusOf(NtStatus::kObjectNameNotFound));
  EXPECT_EQ(client_.setInfo(file, kRename, renameBuffer(std::string(256, 'c'), false)),
            statusOf(NtStatus::kObjectNameInvalid));

  // With replace the target goes; the handle follows its file.
  EXPECT_EQ(client_.setInfo(file, kRename, renameBuffer("sub\\..\\b.txt", true)), 0u);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "a.txt"));
  EXPECT_EQ(kessa::testing::readFile(folder_ / "b.txt"), "a");
  EXPECT_EQ(nameOf(client_, file), "\\b.txt");
}

TEST_F(SetInfoTest, ARenamedFolderMovesEveryHandleBelowItOnEveryConnection) {
  std::filesystem::create_directories(folder_ / "d");
  kessa::testing::writeFile(folder_ / "d" / "f", "old");
  const FileId doomed = open("d\\f");
  const FileId other = open("d\\f");
  // Marks the file for deletion when this handle closes; until then it stays in place and moves
  // with its folder.
  EXPECT_EQ(client_.setInfo(doomed, kDisposition, kessa::Bytes{1}), 0u);

  FileClient renamer(server_.port());
  const std::uint32_t tree = renamer.treeConnect("kessa").second;
  const Created folder = renamer.create(tree, "d", kOpen, kDirectoryFile);
  ASSERT_EQ(folder.status, 0u);
  EXPECT_EQ(renamer.setInfo(folder.id, kRename, renameBuffer("e", false)), 0u);
  EXPECT_EQ(nameOf(renamer, folder.id), "\\e");
  // The rename came from another connection, yet this handle's path follows it.
  EXPECT_EQ(nameOf(client_, other), "\\e\\f");

  // A new /d/f made meanwhile is not the file the handle was opened on.
  std::filesystem::create_directories(folder_ / "d");
  kessa::testing::writeFile(folder_ / "d" / "f", "new");
  // The deletion goes to the handle's current path, /e/f, even though another handle of that file
  // is still open. Had the handle kept its old path, the new /d/f would be lost.
  EXPECT_EQ(client_.close(doomed), 0u);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "e" / "f"));
  EXPECT_EQ(kessa::testing::readFile(folder_ / "d" / "f"), "new");
}

TEST_F(SetInfoTest, DispositionCanBeSetAndCleared) {
  kessa::testing::writeFile(folder_ / "kept.txt", "k");
  kessa::testing::writeFile(folder_ / "gone.txt", "g");
  const FileId kept = open("kept.txt", kOpen, kDeleteOnClose);
  // A zero byte takes back the delete-on-close asked for when the file was opened.
  EXPECT_EQ(client_.setInfo(kept, kDisposition, kessa::Bytes{0}), 0u);
  EXPECT_EQ(client_.close(kept), 0u);
  EXPECT_TRUE(std::filesystem::exists(folder_ / "kept.txt"));
  const FileId gone = open("gone.txt");
  // The flag needs one byte; an empty buffer is refused and does not count as zero.
  EXPECT_EQ(client_.setInfo(gone, kDisposition, {}), statusOf(NtStatus::kInvalidParameter));
  EXPECT_EQ(client_.setInfo(gone, kDisposition, kessa::Bytes{1}), 0u);
  EXPECT_EQ(client_.close(gone), 0u);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "gone.txt"));
}

TEST_F(SetInfoTest, AllocationAndEndOfFileBothSetTheSize) {
  const FileId empty = open("empty.txt", kCreate);
  // The allocation size is applied as the file's length, so an empty file grows to 4096 zero
  // bytes.
  EXPECT_EQ(client_.setInfo(empty, kAllocation, sizeBuffer(4096)), 0u);
  EXPECT_EQ(kessa::testing::readFile(folder_ / "empty.txt"), std::string(4096, '\0'));
  EXPECT_EQ(client_.setInfo(empty, kEndOfFile, sizeBuffer(10)), 0u);
  EXPECT_EQ(std::filesystem::file_size(folder_ / "empty.txt"), 10u);
  // A negative size is well formed but refused as unsupported, while the 7 bytes below are too
  // short to hold a size.
  EXPECT_EQ(client_.setInfo(empty, kEndOfFile, sizeBuffer(-1)), statusOf(NtStatus::kNotSupported));
  EXPECT_EQ(client_.setInfo(empty, kEndOfFile, kessa::Bytes(7, 0)),
            statusOf(NtStatus::kInvalidParameter));
}

TEST_F(SetInfoTest, RefusesWhatItCannotChange) {
  kessa::testing::writeFile(folder_ / "a.txt", "a");
  const FileId file = open("a.txt");
  EXPECT_EQ(client_.setInfo(FileId{9}, kEndOfFile, sizeBuffer(0)), statusOf(NtStatus::kFileClosed));
  // The last argument is the information type: 2 addresses the file system, where 1 addresses a
  // file.
  EXPECT_EQ(client_.setInfo(file, kEndOfFile, sizeBuffer(0), 2), statusOf(NtStatus::kNotSupported));
  EXPECT_EQ(client_.setInfo(file, 14, sizeBuffer(0)), statusOf(NtStatus::kInvalidInfoClass));

  // A share may be added while the server runs, and a client already connected can use it.
  server_.server().share("readonly",
                         std::make_shared<kessa::testing::LocalFolderFilesystem>(folder_.path()),
                         {[](Share& share) { share.readOnly = true; }});
  const std::uint32_t readOnly = client_.treeConnect("readonly").second;
  const Created seen = client_.create(readOnly, "a.txt", kOpen);
  ASSERT_EQ(seen.status, 0u);
  EXPECT_EQ(client_.setInfo(seen.id, kEndOfFile, sizeBuffer(0)),
            statusOf(NtStatus::kMediaWriteProtected));
  // Each refused request asked for size 0, so intact content shows that none of them took effect.
  EXPECT_EQ(kessa::testing::readFile(folder_ / "a.txt"), "a");
}

TEST_F(SetInfoTest, ABufferOutsideTheMessageEndsTheConnection) {
  kessa::testing::writeFile(folder_ / "a.txt", "a");
  const FileId file = open("a.txt");
  kessa::Bytes body = setInfoBody(file, 1, kEndOfFile, sizeBuffer(0));
  // The buffer length at offset 4 now reaches far past the end of the message. The server drops
  // the connection instead of answering, so send has no reply to return and throws.
  storeLittle<std::uint32_t>(body, 4, 4096);
  EXPECT_THROW(client_.send(Command::kSetInfo, body), std::exception);
}

}  // namespace
}  // namespace smb
