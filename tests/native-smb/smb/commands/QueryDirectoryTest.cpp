// QUERY_DIRECTORY over real sockets: listing order, patterns, batches that fit the client's
// buffer, the entry layouts, and the search state a handle keeps between queries.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "native-smb/interface/StatLister.h"
#include "tests/native-smb/folder/LocalFolderFilesystem.h"
#include "tests/native-smb/smb/FileRequests.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace smb {
namespace {

using namespace testing;

// The tests send hand-built QUERY_DIRECTORY requests and decode the raw replies, so offsets,
// padding and batch limits are checked byte by byte. A request body goes out through the fixture's
// client, the reply is cut down to a status and an output buffer, and the names are then read by
// walking the entry chain. The server keeps the position and pattern of a listing with the open
// handle, so the order of queries on one handle matters within a test. Two file system doubles
// replace the plain local folder where a test needs odd names or a count of stat calls.
constexpr std::uint8_t kRestart = 0x01, kSingle = 0x02;

// Builds the 32 fixed bytes of the request followed by the pattern in UTF-16LE. Bytes 4 to 7, the
// file index, stay zero.
kessa::Bytes directoryBody(const FileId& id, std::uint8_t infoClass, std::uint8_t flags,
                           const std::string& pattern, std::uint32_t outputLength) {
  const kessa::Bytes name = utf16le(pattern);
  kessa::Bytes body(32, 0);
  // The declared size is 33 although the fixed part is 32, because SMB2 counts one byte of the
  // variable part in it.
  storeLittle<std::uint16_t>(body, 0, 33);
  body[2] = infoClass;
  body[3] = flags;
  std::copy(id.begin(), id.end(), body.begin() + 8);
  // Offsets count from the start of the SMB2 header: 64 header bytes plus 32 fixed ones put the
  // pattern at 96. An empty pattern has offset and length 0.
  storeLittle<std::uint16_t>(body, 24, name.empty() ? 0 : 64 + 32);
  storeLittle(body, 26, static_cast<std::uint16_t>(name.size()));
  storeLittle(body, 28, outputLength);
  appendBytes(body, name);
  // Without a pattern, one filler byte brings the body up to the declared 33.
  if (name.empty()) body.push_back(0);
  return body;
}

// The output stays empty whenever the status is not 0.
struct Batch {
  std::uint32_t status = 0;
  kessa::Bytes output;
};

// The names in a batch of class `infoClass`, following NextEntryOffset.
std::vector<std::string> namesIn(const kessa::Bytes& output, std::uint8_t infoClass) {
  // Start of the name within an entry, which is also the size of the fixed part. Classes not named
  // here fall to 80, which fits class 38, so a new class with another layout needs its own case.
  const std::size_t nameAt = infoClass == 12   ? 12
                             : infoClass == 1  ? 64
                             : infoClass == 2  ? 68
                             : infoClass == 3  ? 94
                             : infoClass == 37 ? 104
                                               : 80;
  // Class 12 carries no times or sizes, so its name length comes right after the two leading
  // 4-byte fields.
  const std::size_t lengthAt = infoClass == 12 ? 8 : 60;
  std::vector<std::string> names;
  // Empty output gives no names. Each next offset counts from the current entry, not from the
  // buffer's start, and 0 marks the last one.
  for (std::size_t at = 0; at < output.size();) {
    const std::uint32_t length = loadLittle<std::uint32_t>(output, at + lengthAt);
    names.push_back(fromUtf16le(kessa::ByteView(output).subspan(at + nameAt, length)));
    const std::uint32_t next = loadLittle<std::uint32_t>(output, at);
    if (next == 0) break;
    at += next;
  }
  return names;
}

// A local folder whose listings also carry names no path element can be, as a drive's service
// could hold them.
class UnservableNamesFilesystem : public kessa::testing::LocalFolderFilesystem {
 public:
  using LocalFolderFilesystem::LocalFolderFilesystem;
  // Adds an empty name, a parent reference, a name with a slash and one with an embedded NUL to
  // the real children. The NUL case passes its length of 3, since a plain C string would end after
  // "n".
  std::vector<served::DirEntry> listDir(const std::string& path) override {
    std::vector<served::DirEntry> entries = LocalFolderFilesystem::listDir(path);
    for (const std::string& name :
         {std::string(), std::string(".."), std::string("a/b"), std::string("n\0l", 3)}) {
      entries.push_back({.name = name, .fileType = 1, .inode = 0});
    }
    return entries;
  }
};

// A local folder that lists its children with their attributes in one call, as the drive's file
// system does, and counts the stats the server asks for besides. Its listings also carry a name
// no path element can be.
class StatListingFilesystem : public kessa::testing::LocalFolderFilesystem,
                              public served::StatLister {
 public:
  using LocalFolderFilesystem::LocalFolderFilesystem;
  // Counts only calls that come through this override; the listing below calls the base class
  // directly and so leaves the counter alone.
  served::Stat stat(const std::string& path) override {
    ++stats;
    return LocalFolderFilesystem::stat(path);
  }
  std::vector<std::pair<served::DirEntry, served::Stat>> listDirWithStats(
      const std::string& path) override {
    std::vector<std::pair<served::DirEntry, served::Stat>> children;
    for (served::DirEntry& child : listDir(path)) {
      // Copied before the entry is moved into the pair, because the path for stat still needs it.
      const std::string name = child.name;
      // The root already ends in a slash, so "/" and "f" give "/f" rather than "//f".
      children.push_back({std::move(child), LocalFolderFilesystem::stat(
                                                path == "/" ? "/" + name : path + "/" + name)});
    }
    // No real child can have this name, so it borrows the attributes of the folder itself.
    children.push_back(
        {{.name = "a/b", .fileType = 1, .inode = 0}, LocalFolderFilesystem::stat(path)});
    return children;
  }
  // Atomic because the server may count on a different thread from the one where the test reads.
  std::atomic<int> stats = 0;
};

class QueryDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().share("kessa",
                           std::make_shared<kessa::testing::LocalFolderFilesystem>(folder_.path()));
    tree_ = client_.treeConnect("kessa").second;
  }

  // A failed open is reported but does not stop the test, so the id returned is then not a usable
  // handle.
  FileId openFolder(const std::string& name) {
    const Created opened = client_.create(tree_, name, kOpen, kDirectoryFile);
    EXPECT_EQ(opened.status, 0u) << name;
    return opened.id;
  }

  Batch query(const FileId& id, std::uint8_t infoClass, std::uint8_t flags = 0,
              const std::string& pattern = "*", std::uint32_t outputLength = 65536) {
    const kessa::Bytes reply = client_.send(
        Command::kQueryDirectory, directoryBody(id, infoClass, flags, pattern, outputLength));
    // An error reply has no entries to cut out, so it returns before the offsets below are read.
    Batch batch{statusOfReply(reply), {}};
    if (batch.status != 0) return batch;
    // The output starts after the 64-byte header and 8 bytes of reply fields: offset at 66, length
    // at 68, data at 72.
    EXPECT_EQ(loadLittle<std::uint16_t>(reply, 64 + 2), 72);
    const std::uint32_t length = loadLittle<std::uint32_t>(reply, 64 + 4);
    batch.output.assign(reply.begin() + 72, reply.begin() + 72 + length);
    return batch;
  }

  // Every name a handle lists with `pattern`, batch after batch until NO_MORE_FILES.
  std::vector<std::string> listAll(const std::string& folder, const std::string& pattern,
                                   std::uint32_t outputLength, std::size_t* batches = nullptr) {
    // Opens its own handle, so a listing always starts at the beginning whatever other handles
    // have read.
    const FileId id = openFolder(folder);
    std::vector<std::string> names;
    // The count is the number of batches that carried entries. A folder that fits one batch ends
    // on the second query, with count 1. After an unexpected status the loop stops and leaves the
    // caller's count untouched.
    for (std::size_t count = 0;; ++count) {
      const Batch batch = query(id, 37, 0, pattern, outputLength);
      if (batch.status == statusOf(NtStatus::kNoMoreFiles)) {
        if (batches != nullptr) *batches = count;
        break;
      }
      EXPECT_EQ(batch.status, 0u);
      if (batch.status != 0) break;
      for (auto& name : namesIn(batch.output, 37)) names.push_back(name);
    }
    client_.close(id);
    return names;
  }

  // Members are destroyed in reverse, so the folder outlives the server and client that work on
  // it.
  kessa::testing::TemporaryDirectory folder_;
  RunningServer server_;
  FileClient client_{server_.port()};
  std::uint32_t tree_ = 0;
};

TEST_F(QueryDirectoryTest, NamesThatCannotBePathElementsAreNeverListed) {
  server_.server().share("odd", std::make_shared<UnservableNamesFilesystem>(folder_.path()));
  // Replacing the tree id sends the helpers to the new share, since openFolder reads it on each
  // call.
  tree_ = client_.treeConnect("odd").second;
  std::filesystem::create_directories(folder_ / "d");
  kessa::testing::writeFile(folder_ / "d" / "kept.txt", "x");
  // A ".." from the file system would otherwise be listed as the folder's parent a second time.
  EXPECT_EQ(listAll("d", "*", 65536), (std::vector<std::string>{".", "..", "kept.txt"}));
}

TEST_F(QueryDirectoryTest, AFileSystemThatListsWithAttributesIsNotAskedForEachChild) {
  const auto filesystem = std::make_shared<StatListingFilesystem>(folder_.path());
  server_.server().share("listing", filesystem);
  tree_ = client_.treeConnect("listing").second;
  std::filesystem::create_directories(folder_ / "d");
  std::vector<std::string> expected{".", ".."};
  // File f(100 + i) holds i bytes, so names f100 to f139 are already in listing order and each
  // size can be told from the name.
  for (int i = 0; i < 40; ++i) {
    const std::string name = "f" + std::to_string(100 + i);
    kessa::testing::writeFile(folder_ / "d" / name, std::string(i, 'x'));
    expected.push_back(name);
  }
  std::filesystem::create_directories(folder_ / "e");
  // Measures a whole listing, including the opening and closing of the folder, so those stats have
  // to be cancelled out by a baseline.
  const auto statsOf = [&](const std::string& folder, const std::string& pattern) {
    const int before = filesystem->stats;
    const std::vector<std::string> names = listAll(folder, pattern, 65536);
    return std::pair(names, filesystem->stats - before);
  };
  // The empty folder is that baseline: it costs whatever opening and the two dot entries cost.
  const auto [none, emptyStats] = statsOf("e", "*");
  EXPECT_EQ(none, (std::vector<std::string>{".", ".."}));
  // A folder of 40 costs the stats an empty one does: none per child.
  EXPECT_EQ(statsOf("d", "*"), std::pair(expected, emptyStats));
  // The pattern matches without regard to case and leaves out the dots: f130 to f139 begin at
  // index 2 + 30 = 32 of the expected list.
  EXPECT_EQ(statsOf("d", "F13?"),
            std::pair(std::vector<std::string>(expected.begin() + 32, expected.end()), emptyStats));

  // The sizes come from the listing's attributes: class 37 has EndOfFile at byte 40.
  const FileId id = openFolder("d");
  const Batch batch = query(id, 37, 0, "f107");
  ASSERT_EQ(batch.status, 0u);
  ASSERT_EQ(namesIn(batch.output, 37), (std::vector<std::string>{"f107"}));
  EXPECT_EQ(loadLittle<std::uint64_t>(batch.output, 40), 7u);
}

TEST_F(QueryDirectoryTest, ListsDotsFirstThenChildrenByUpperCasedName) {
  std::filesystem::create_directories(folder_ / "d");
  for (const char* name : {"b", "A", "C"}) kessa::testing::writeFile(folder_ / "d" / name, "x");
  // Comparing raw bytes would give A, C, b; comparing upper-cased names puts b between them.
  EXPECT_EQ(listAll("d", "*", 65536), (std::vector<std::string>{".", "..", "A", "b", "C"}));

  std::filesystem::create_directories(folder_ / "e");
  const FileId empty = openFolder("e");
  const Batch first = query(empty, 37);
  EXPECT_EQ(first.status, 0u);
  EXPECT_EQ(namesIn(first.output, 37), (std::vector<std::string>{".", ".."}));
  // The first query took both entries, and a finished listing answers with a status rather than an
  // empty success.
  EXPECT_EQ(query(empty, 37).status, statusOf(NtStatus::kNoMoreFiles));
}

TEST_F(QueryDirectoryTest, APatternKeepsOnlyItsMatchesAndLaterQueriesContinueTheFirst) {
  for (const char* name : {"a.txt", "B.Txt", "c.doc"})
    kessa::testing::writeFile(folder_ / name, "");
  EXPECT_EQ(listAll("", "*.TXT", 65536), (std::vector<std::string>{"a.txt", "B.Txt"}));
  EXPECT_TRUE(listAll("", "[", 65536).empty());  // malformed: nothing, then NO_MORE_FILES

  // One entry at a time; a second pattern without a restart continues the first listing.
  const FileId root = openFolder("");
  EXPECT_EQ(namesIn(query(root, 37, kSingle, "*.doc").output, 37),
            (std::vector<std::string>{"c.doc"}));
  // The new pattern is ignored without a restart, so the handle is still at the end of the "*.doc"
  // listing.
  EXPECT_EQ(query(root, 37, kSingle, "*").status, statusOf(NtStatus::kNoMoreFiles));
  // A restart goes back to the start and also adopts the new pattern, which the query after this
  // one continues despite asking for "*.doc".
  EXPECT_EQ(namesIn(query(root, 37, kRestart | kSingle, "*").output, 37),
            (std::vector<std::string>{"."}));
  EXPECT_EQ(namesIn(query(root, 37, kSingle, "*.doc").output, 37),
            (std::vector<std::string>{".."}));
}

TEST_F(QueryDirectoryTest, BatchesFitTheOutputBufferAndLargeFoldersListCompletely) {
  for (const char* name : {"a", "b", "c"}) kessa::testing::writeFile(folder_ / name, "");
  const FileId root = openFolder("");
  // Class 1 with one-letter names: 64 + 2 bytes, padded to 72; 200 bytes hold two entries.
  const Batch two = query(root, 1, 0, "*", 200);
  ASSERT_EQ(two.status, 0u);
  // These are "." and "..", both padded to 72. A third entry would start at 144 and need 66 bytes,
  // ending at 210, beyond the 200 allowed.
  ASSERT_EQ(two.output.size(), 144u);
  EXPECT_EQ(loadLittle<std::uint32_t>(two.output, 0), 72u);
  EXPECT_EQ(loadLittle<std::uint32_t>(two.output, 72), 0u);
  // The next entry, "a" in class 37, takes 112 bytes: 100 is too small and it stays next.
  EXPECT_EQ(query(root, 37, 0, "*", 100).status, statusOf(NtStatus::kInvalidParameter));
  // Getting "a" here shows that the refused query did not move the position. One entry is taken,
  // so b and c remain for the class check that follows.
  EXPECT_EQ(namesIn(query(root, 37, kSingle).output, 37), (std::vector<std::string>{"a"}));
  // An unknown class is refused while entries remain, and the end is the end for any class.
  EXPECT_EQ(query(root, 4).status, statusOf(NtStatus::kInvalidInfoClass));
  // Takes both b and c and so brings the handle to its end.
  EXPECT_EQ(query(root, 37).status, 0u);
  EXPECT_EQ(query(root, 4).status, statusOf(NtStatus::kNoMoreFiles));

  // Each class 37 entry takes at least 112 bytes, so 3000 need 336000 or more and cannot fit in
  // one buffer of 65536.
  for (int i = 0; i < 3000; ++i) kessa::testing::writeFile(folder_ / ("f" + std::to_string(i)), "");
  std::size_t batches = 0;
  const std::vector<std::string> names = listAll("", "f*", 65536, &batches);
  EXPECT_EQ(names.size(), 3000u);
  EXPECT_GT(batches, 1u);
}

TEST_F(QueryDirectoryTest, EachClassLaysOutItsEntry) {
  kessa::testing::writeFile(folder_ / "file.txt", std::string(5000, 'x'));
  const FileId root = openFolder("");
  struct Case {
    std::uint8_t infoClass;
    std::size_t fixedPart;
  };
  for (const Case c :
       {Case{1, 64}, Case{2, 68}, Case{3, 94}, Case{12, 12}, Case{37, 104}, Case{38, 80}}) {
    SCOPED_TRACE(static_cast<int>(c.infoClass));
    // The single match uses up the listing each time, so every query needs the restart flag to
    // find it again.
    const Batch batch = query(root, c.infoClass, kRestart, "file.txt");
    ASSERT_EQ(batch.status, 0u);
    const std::size_t name = utf16le("file.txt").size();
    // Even a lone entry is padded to a multiple of 8. The name takes 16 bytes, so class 3 gives 94
    // + 16 = 110, rounded up to 112, while class 1 stays at exactly 80.
    EXPECT_EQ(batch.output.size(), (c.fixedPart + name + 7) / 8 * 8);
    EXPECT_EQ(namesIn(batch.output, c.infoClass), (std::vector<std::string>{"file.txt"}));
    // Names-only entries end their fixed part at byte 12 and have no sizes or attributes to
    // compare.
    if (c.infoClass == 12) continue;
    EXPECT_EQ(loadLittle<std::uint64_t>(batch.output, 40), 5000u);
    // The allocation is 5000 rounded up to whole 4096-byte units.
    EXPECT_EQ(loadLittle<std::uint64_t>(batch.output, 48), 8192u);
    EXPECT_EQ(loadLittle<std::uint32_t>(batch.output, 56), 0x20u);
  }
  // The struct keyword is needed because stat also names the function called next.
  struct stat host {};
  ASSERT_EQ(::stat((folder_ / "file.txt").c_str(), &host), 0);
  const std::uint64_t inode = host.st_ino;
  // The file id is the last 8 bytes of the fixed part in both classes: 96 of 104 here, 72 of 80 in
  // class 38.
  EXPECT_EQ(loadLittle<std::uint64_t>(query(root, 37, kRestart, "file.txt").output, 96), inode);
  EXPECT_EQ(loadLittle<std::uint64_t>(query(root, 38, kRestart, "file.txt").output, 72), inode);
}

TEST_F(QueryDirectoryTest, RefusesUnknownHandlesFilesAndVanishedFolders) {
  kessa::testing::writeFile(folder_ / "file.txt", "");
  // An id the server never handed out is answered as a closed file.
  EXPECT_EQ(query(FileId{7}, 37).status, statusOf(NtStatus::kFileClosed));
  const Created file = client_.create(tree_, "file.txt", kOpen);
  EXPECT_EQ(query(file.id, 37).status, statusOf(NtStatus::kNotADirectory));
  std::filesystem::create_directories(folder_ / "gone");
  const FileId gone = openFolder("gone");
  // The folder is removed behind the server's back after the open, so a valid handle alone does
  // not make the listing succeed.
  std::filesystem::remove(folder_ / "gone");
  EXPECT_EQ(query(gone, 37).status, statusOf(NtStatus::kObjectNameNotFound));
}

}  // namespace
}  // namespace smb
