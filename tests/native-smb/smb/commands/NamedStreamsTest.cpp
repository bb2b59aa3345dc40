// Named streams over real sockets: opening them by their names in CREATE, reading and writing
// them, listing them in FileStreamInformation, and deleting one without its file.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/native-smb/folder/LocalFolderFilesystem.h"
#include "tests/native-smb/smb/FileRequests.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace smb {
namespace {

using namespace testing;

// These tests drive a server running in the test process through a client and check the effects
// both in its replies and on the disk folder being shared. The fixture shares a temporary folder
// holding a 5000-byte a.txt. Most tests first put a stream next to that file, then open, list,
// truncate, rename or delete through handles. Sizes read straight from disk show whether stream
// operations left the file's main content alone. Class numbers such as this one go with info type
// 1, the file classes.
constexpr std::uint8_t kStreams = 22;

class NamedStreamsTest : public ::testing::Test {
 protected:
  // The share has to exist before treeConnect asks for it, and the tree id it returns goes into
  // each later create.
  void SetUp() override {
    kessa::testing::writeFile(folder_ / "a.txt", std::string(5000, 'a'));
    server_.server().share("kessa",
                           std::make_shared<kessa::testing::LocalFolderFilesystem>(folder_.path()));
    tree_ = client_.treeConnect("kessa").second;
  }

  // Writes `content` into a new stream `name` and closes it.
  void put(const std::string& name, const std::string& content) {
    // kCreate expects the name to be new, so putting the same stream twice would fail here. A
    // failed ASSERT leaves only this helper, and the calling test goes on.
    const Created made = client_.create(tree_, name, kCreate);
    ASSERT_EQ(made.status, 0u) << name;
    EXPECT_EQ(client_.write(made.id, kessa::bytesOf(content)), 0u);
    EXPECT_EQ(client_.close(made.id), 0u);
  }

  // Returns an empty string when the read fails, so an expected non-empty content also proves that
  // the read succeeded. One read of up to 65536 bytes covers the contents used here.
  std::string contentOf(const std::string& name) {
    const Created opened = client_.create(tree_, name, kOpen);
    EXPECT_EQ(opened.status, 0u) << name;
    const auto [status, bytes] = client_.read(opened.id, 65536);
    client_.close(opened.id);
    return status == 0 ? std::string(bytes.begin(), bytes.end()) : std::string();
  }

  // Declaration order matters: the client needs the port of a server already built, and
  // destruction in reverse ends the client, then the server, then the folder they use.
  kessa::testing::TemporaryDirectory folder_;
  RunningServer server_;
  FileClient client_{server_.port()};
  std::uint32_t tree_ = 0;
};

TEST_F(NamedStreamsTest, StreamNamesOpenTheStreamOrTheFileOrNothing) {
  put("a.txt:s", "0123456789");
  EXPECT_EQ(contentOf("a.txt:s"), "0123456789");
  EXPECT_EQ(contentOf("A.TXT:s:$DATA"), "0123456789");  // the file's name resolves without case
  EXPECT_EQ(contentOf("a.txt::$DATA"), std::string(5000, 'a'));
  EXPECT_EQ(std::filesystem::file_size(folder_ / "a.txt"), 5000u);
  // kOpenIf would create a name that is merely absent, so a not-found status here means the name
  // itself is refused.
  for (const char* refused : {"a.txt:$DATA", "a.txt:s:x", "a.txt:"}) {
    EXPECT_EQ(client_.create(tree_, refused, kOpenIf).status,
              statusOf(NtStatus::kObjectNameNotFound))
        << refused;
  }
  // Only the exact spelling $DATA is refused as a stream name; in lower case it is an ordinary
  // one.
  put("a.txt:$data", "lower");
  EXPECT_EQ(contentOf("a.txt:$data"), "lower");
  EXPECT_EQ(client_.create(tree_, "a.txt:missing", kOpen).status,
            statusOf(NtStatus::kObjectNameNotFound));
  // A stream of a missing file brings the file along.
  put("new.txt:s", "n");
  EXPECT_EQ(std::filesystem::file_size(folder_ / "new.txt"), 0u);
}

TEST_F(NamedStreamsTest, StreamInformationListsTheDataStreamThenTheNamedOnes) {
  put("a.txt:s", "0123456789");
  const Created file = client_.create(tree_, "a.txt", kOpen);
  const auto [status, list] = client_.queryInfo(file.id, 1, kStreams);
  ASSERT_EQ(status, 0u);
  const kessa::Bytes data = utf16le("::$DATA");
  const kessa::Bytes named = utf16le(":s:$DATA");
  // The first entry is 24 fixed bytes plus 14 for "::$DATA", 38 in all, padded to 40 so the next
  // starts on a multiple of 8. The last entry has no padding: 40 + 24 + 16 = 80.
  ASSERT_EQ(list.size(), 40u + 24u + named.size());
  EXPECT_EQ(loadLittle<std::uint32_t>(list, 0), 40u);
  EXPECT_EQ(loadLittle<std::uint32_t>(list, 4), data.size());
  EXPECT_EQ(loadLittle<std::uint64_t>(list, 8), 5000u);
  // Allocation rounds up to 4096-byte units: 5000 bytes take two, and the stream's 10 bytes take
  // one.
  EXPECT_EQ(loadLittle<std::uint64_t>(list, 16), 8192u);
  EXPECT_EQ(kessa::Bytes(list.begin() + 24, list.begin() + 38), data);
  EXPECT_EQ(list[38], 0);
  EXPECT_EQ(loadLittle<std::uint32_t>(list, 40), 0u);
  EXPECT_EQ(loadLittle<std::uint64_t>(list, 48), 10u);
  EXPECT_EQ(loadLittle<std::uint64_t>(list, 56), 4096u);
  EXPECT_EQ(kessa::Bytes(list.begin() + 64, list.end()), named);

  // A folder has no data stream, so its list is empty, yet the query still succeeds.
  std::filesystem::create_directories(folder_ / "d");
  const Created folder = client_.create(tree_, "d", kOpen, kDirectoryFile);
  const auto [folderStatus, none] = client_.queryInfo(folder.id, 1, kStreams);
  EXPECT_EQ(folderStatus, 0u);
  EXPECT_TRUE(none.empty());
}

TEST_F(NamedStreamsTest, AStreamHandleHasItsOwnNameSizeAndDeletion) {
  put("a.txt:s", "0123456789");
  // The delete flag belongs to this stream handle and takes effect when it closes, after the
  // rename below.
  const Created stream = client_.create(tree_, "a.txt:s", kOpen, kDeleteOnClose);
  ASSERT_EQ(stream.status, 0u);
  EXPECT_EQ(stream.endOfFile, 10u);
  const kessa::Bytes name = client_.queryInfo(stream.id, 1, 9).second;
  // The name follows a 4-byte length, hence the skip.
  EXPECT_EQ(fromUtf16le(kessa::ByteView(name).subspan(4)), "\\a.txt:s");
  kessa::Bytes size;
  appendLittle<std::int64_t>(size, 4);
  EXPECT_EQ(client_.setInfo(stream.id, 20, size), 0u);
  EXPECT_EQ(client_.queryInfo(stream.id, 1, 5).second[8], 4);  // EndOfFile

  // Renaming the file carries the open stream's name along.
  const Created file = client_.create(tree_, "a.txt", kOpen);
  EXPECT_EQ(client_.setInfo(file.id, 10, renameBuffer("b.txt", false)), 0u);
  EXPECT_EQ(fromUtf16le(kessa::ByteView(client_.queryInfo(stream.id, 1, 9).second).subspan(4)),
            "\\b.txt:s");
  EXPECT_EQ(client_.close(stream.id), 0u);
  EXPECT_EQ(std::filesystem::file_size(folder_ / "b.txt"), 5000u);
  const Created listed = client_.create(tree_, "b.txt", kOpen);
  // 38 bytes is the unnamed stream's entry alone (24 + 14), so "s" is gone while the file remains.
  EXPECT_EQ(client_.queryInfo(listed.id, 1, kStreams).second.size(), 38u);
}

}  // namespace
}  // namespace smb
