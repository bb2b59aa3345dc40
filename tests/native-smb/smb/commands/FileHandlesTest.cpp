// CREATE, READ, WRITE, FLUSH and CLOSE over real sockets against a local folder, including file
// systems that fail on purpose.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "native-smb/interface/WritableFile.h"
#include "native-smb/smb/commands/Create.h"
#include "tests/native-smb/folder/LocalFolderFilesystem.h"
#include "tests/native-smb/smb/FileRequests.h"
#include "tests/support/BytePattern.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace smb {
namespace {

using kessa::Bytes;
using kessa::testing::LocalFolderFilesystem;
using kessa::testing::pattern;
using namespace testing;

// Runs a real client against an in-process server and checks each step twice where it can: by the
// status of the reply and by what the temporary folder holds on disk. One file system object
// stands behind two shares, one writable and one read-only, so a test can prepare a file directly
// and then meet it through either tree. A create gives an id, and the reads, writes, flushes and
// closes that follow take that id until a close ends it. Special file names make the file system
// fail or count syncs, which lets a test choose a fault just by naming a file.
constexpr std::uint32_t kMiB = 1024 * 1024;

// Reads of one file fail with EIO; opening another fails with EBUSY (a busy journal host). Files
// whose names begin with "counted" count their syncs, and those beginning with "full" also fail
// their close with ENOSPC (a file system that held writes back and has no room for them).
class FailingFilesystem : public LocalFolderFilesystem {
 public:
  using LocalFolderFilesystem::LocalFolderFilesystem;

  // The server passes paths from the root of the share, with a leading slash. "/busy" throws
  // before the real open, so no file is left to close. "/busy" and "/broken" must match exactly,
  // while the counted and full names match by prefix, so a test can make several such files.
  std::unique_ptr<served::File> openFile(const std::string& path) override {
    if (path == "/busy") throw std::system_error(EBUSY, std::generic_category(), "busy");
    std::unique_ptr<served::File> file = LocalFolderFilesystem::openFile(path);
    if (path.starts_with("/counted") || path.starts_with("/full")) {
      return std::make_unique<CountedSyncs>(std::move(file), syncs_, path.starts_with("/full"));
    }
    if (path != "/broken") return file;
    return std::make_unique<FailingReads>(std::move(file));
  }
  int syncs() const { return syncs_; }

 private:
  // Forwards each call to the real file and adds to a counter that belongs to the file system. It
  // keeps only a reference to that counter, so the file system has to outlive the files it opened.
  class CountedSyncs : public served::WritableFile {
   public:
    CountedSyncs(std::unique_ptr<served::File> inner, std::atomic<int>& syncs, bool fullAtClose)
        : inner_(std::move(inner)), syncs_(syncs), fullAtClose_(fullAtClose) {}
    void close() override {
      // The real file is closed before the throw, so the failure reaches the caller without
      // leaving the inner file open.
      inner_->close();
      if (fullAtClose_) throw std::system_error(ENOSPC, std::generic_category(), "close");
    }
    std::size_t readAt(std::span<std::uint8_t> buffer, std::int64_t offset) override {
      return inner_->readAt(buffer, offset);
    }
    std::int64_t size() override { return inner_->size(); }
    void writeAt(kessa::ByteView bytes, std::int64_t offset) override {
      // The inner file is held as a plain File, which has no write call here. The cast to a
      // reference throws std::bad_cast if the file is not a writable one, rather than dropping the
      // bytes in silence.
      dynamic_cast<served::WritableFile&>(*inner_).writeAt(bytes, offset);
    }
    void truncate(std::int64_t size) override {
      dynamic_cast<served::WritableFile&>(*inner_).truncate(size);
    }
    void sync() override {
      // Counted before the inner sync runs, so a sync that throws is counted too.
      ++syncs_;
      dynamic_cast<served::WritableFile&>(*inner_).sync();
    }

   private:
    std::unique_ptr<served::File> inner_;
    std::atomic<int>& syncs_;
    const bool fullAtClose_;
  };

  // One total for all the files that count, never set back to zero, so a test compares it with a
  // value it took earlier. It is atomic because the test reads it while the server works on
  // threads of its own.
  std::atomic<int> syncs_{0};

  // Only reading fails. The size is still the true one, so the server can tell that bytes should
  // be there, and writes, truncates and syncs are accepted and dropped.
  class FailingReads : public served::WritableFile {
   public:
    explicit FailingReads(std::unique_ptr<served::File> inner) : inner_(std::move(inner)) {}
    void close() override { inner_->close(); }
    std::size_t readAt(std::span<std::uint8_t>, std::int64_t) override {
      throw std::system_error(EIO, std::generic_category(), "read");
    }
    std::int64_t size() override { return inner_->size(); }
    void writeAt(kessa::ByteView, std::int64_t) override {}
    void truncate(std::int64_t) override {}
    void sync() override {}

   private:
    std::unique_ptr<served::File> inner_;
  };
};

class FileHandlesTest : public ::testing::Test {
 protected:
  // The shares must exist before the tree connects that name them. Both use the same files_, and
  // read-only is a setting of the share alone: the folder on disk stays writable, so a refusal
  // through readOnlyTree_ comes from the server and not from file permissions.
  void SetUp() override {
    std::filesystem::create_directories(folder_ / "docs");
    kessa::testing::writeFile(folder_ / "docs" / "report.txt", "report");
    server_.server().share("kessa", files_);
    server_.server().share("readonly", files_, {[](Share& share) { share.readOnly = true; }});
    treeId_ = client_.treeConnect("kessa").second;
    readOnlyTree_ = client_.treeConnect("readonly").second;
  }

  std::string contentOf(const std::string& name) {
    return kessa::testing::readFile(folder_ / name);
  }

  // The order of these members matters. files_ needs the path of folder_, and client_ needs the
  // port of server_. They are destroyed in reverse, so the client disconnects first and the folder
  // goes last.
  kessa::testing::TemporaryDirectory folder_;
  std::shared_ptr<FailingFilesystem> files_ = std::make_shared<FailingFilesystem>(folder_.path());
  RunningServer server_;
  FileClient client_{server_.port()};
  std::uint32_t treeId_ = 0;
  std::uint32_t readOnlyTree_ = 0;
};

TEST_F(FileHandlesTest, NamesResolveToTheStoredFile) {
  kessa::testing::writeFile(folder_ / "Readme", "lower");
  kessa::testing::writeFile(folder_ / "README", "upper");
  kessa::testing::writeFile(folder_ / "x", "x");
  struct Case {
    std::string name;
    std::string content;
  };
  // The first row differs from the stored name only in case. In the second, the parent elements
  // cannot climb above the root of the share, so the name ends at x in the root. In the third, two
  // stored names match equally well and neither is spelled as asked; README is expected, the first
  // of the two in byte order.
  const Case cases[] = {
      {"DOCS\\REPORT.TXT", "report"},
      {"..\\..\\x", "x"},
      {"readme", "upper"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const Created created = client_.create(treeId_, test.name, kOpen);
    ASSERT_EQ(created.status, 0u);
    // Asking for 100 bytes of a shorter file succeeds with the bytes there are; it is not an
    // end-of-file error.
    const auto [status, bytes] = client_.read(created.id, 100);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(kessa::textOf(bytes), test.content);
    EXPECT_EQ(client_.close(created.id), 0u);
  }
  // A new file under a folder spelled otherwise keeps the client's spelling.
  EXPECT_EQ(client_.create(treeId_, "Docs\\new.txt", kCreate).status,
            statusOf(NtStatus::kObjectNameNotFound));
  // The only report.txt lies in docs, so this names a stream of a file that the root does not
  // have.
  EXPECT_EQ(client_.create(treeId_, "report.txt:stream", kOpen).status,
            statusOf(NtStatus::kObjectNameNotFound));
}

// An element over 255 UTF-8 bytes, or a path over 4096, is refused as servers refuse a name
// their file system cannot hold, before the file system is asked.
TEST_F(FileHandlesTest, NamesLongerThanTheDriveHoldsAreInvalid) {
  std::string accented;
  for (int count = 0; count < 128; ++count) accented += "\xC3\xA9";  // 128 characters, 256 bytes
  // Each turn adds 201 bytes, so the loop stops at 21 × 201 = 4221. Every element is 200 bytes
  // long, well under 255, so only the limit on the whole path can refuse this name.
  std::string deep;
  while (deep.size() <= 4096) deep += std::string(200, 'd') + "\\";
  struct Case {
    std::string name;
    std::uint32_t status;
  };
  // 255 and 256 stand on either side of the limit, and the third row shows that an element below a
  // folder is measured on its own. The accented name has only 128 characters, so it would pass if
  // characters were counted instead of UTF-8 bytes.
  const Case cases[] = {
      {std::string(255, 'a'), 0u},
      {std::string(256, 'b'), statusOf(NtStatus::kObjectNameInvalid)},
      {"docs\\" + std::string(256, 'c'), statusOf(NtStatus::kObjectNameInvalid)},
      {accented, statusOf(NtStatus::kObjectNameInvalid)},
      {deep + "x", statusOf(NtStatus::kObjectNameInvalid)},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name.size());
    const Created created = client_.create(treeId_, test.name, kCreate);
    EXPECT_EQ(created.status, test.status);
    if (created.status == 0) {
      EXPECT_EQ(client_.close(created.id), 0u);
    }
  }
  EXPECT_TRUE(std::filesystem::exists(folder_ / std::string(255, 'a')));
}

TEST_F(FileHandlesTest, ReportsSizesKindsAndAttributes) {
  kessa::testing::writeFile(folder_ / "five", std::string(5000, 'f'));
  kessa::testing::writeFile(folder_ / "ten", std::string(10, 't'));
  kessa::testing::writeFile(folder_ / "locked", "l", 0444);
  struct Case {
    std::string name;
    std::uint32_t disposition, options;
    std::uint32_t action;
    std::uint64_t allocation, endOfFile;
    std::uint32_t attributes;
  };
  // The action is 1 for opened, 2 for created and 3 for overwritten. Allocation is the size
  // rounded up to whole 4096-byte units: 5000 bytes need two, so 8192, one byte needs 4096 and an
  // empty file needs none. The attributes are 0x20 for a file and 0x10 for a folder, and mode 0444
  // adds the read-only bit 0x01, which makes 0x21.
  const Case cases[] = {
      {"five", kOpen, 0, 1, 8192, 5000, 0x20},
      {"ten", kOverwriteIf, 0, 3, 0, 0, 0x20},
      {"docs", kOpen, 0, 1, 0, 0, 0x10},
      {"locked", kOpen, 0, 1, 4096, 1, 0x21},
      {"newfolder", kCreate, kDirectoryFile, 2, 0, 0, 0x10},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const Created created = client_.create(treeId_, test.name, test.disposition, test.options);
    ASSERT_EQ(created.status, 0u);
    EXPECT_EQ(created.action, test.action);
    EXPECT_EQ(created.allocation, test.allocation);
    EXPECT_EQ(created.endOfFile, test.endOfFile);
    EXPECT_EQ(created.attributes, test.attributes);
    client_.close(created.id);
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder_ / "newfolder"));
  // The overwrite emptied the ten bytes on disk as well, not just in the reply.
  EXPECT_EQ(contentOf("ten"), "");
  // Through a read-only tree every entry is read-only.
  EXPECT_EQ(client_.create(readOnlyTree_, "five", kOpen).attributes, 0x21u);
  EXPECT_EQ(client_.create(readOnlyTree_, "docs", kOpen).attributes, 0x11u);
}

// The first two creates ask for one kind and name the other. The last asks for no kind at all, but
// a folder has no content to overwrite, so the disposition alone is enough to refuse it.
TEST_F(FileHandlesTest, KindsTheOptionsRefuse) {
  EXPECT_EQ(client_.create(treeId_, "docs", kOpen, kNonDirectoryFile).status,
            statusOf(NtStatus::kFileIsADirectory));
  EXPECT_EQ(client_.create(treeId_, "docs\\report.txt", kOpen, kDirectoryFile).status,
            statusOf(NtStatus::kNotADirectory));
  EXPECT_EQ(client_.create(treeId_, "docs", kOverwrite).status,
            statusOf(NtStatus::kFileIsADirectory));
}

TEST_F(FileHandlesTest, AReadOnlyTreeOnlyOpens) {
  // The file exists, so kOpenIf would only have opened it, yet it is refused with the rest. The
  // disposition decides, not whether this request would have changed something.
  for (const std::uint32_t disposition : {kSupersede, kCreate, kOpenIf, kOverwrite, kOverwriteIf}) {
    EXPECT_EQ(client_.create(readOnlyTree_, "docs\\report.txt", disposition).status,
              statusOf(NtStatus::kMediaWriteProtected))
        << disposition;
  }
  // kOpen passes even with delete-on-close, so the handle is real, and it is the later WRITE that
  // meets the protection.
  const Created opened = client_.create(readOnlyTree_, "docs\\report.txt", kOpen, kDeleteOnClose);
  ASSERT_EQ(opened.status, 0u);
  EXPECT_EQ(client_.write(opened.id, kessa::bytesOf("x")),
            statusOf(NtStatus::kMediaWriteProtected));
  // Delete-on-close through a read-only tree deletes nothing and succeeds.
  EXPECT_EQ(client_.close(opened.id), 0u);
  EXPECT_EQ(contentOf("docs/report.txt"), "report");
}

TEST_F(FileHandlesTest, WritesAreReadBackAndFlushed) {
  const Created created = client_.create(treeId_, "new.bin", kCreate);
  ASSERT_EQ(created.status, 0u);
  EXPECT_EQ(created.action, 2u);
  // The first argument of pattern matches the offset the bytes are written at, so a block stored
  // at the wrong place would not compare equal when it is read back.
  const Bytes data = pattern(0, kMiB);
  EXPECT_EQ(client_.write(created.id, data, 0), 0u);
  EXPECT_EQ(client_.write(created.id, pattern(kMiB, 100), kMiB), 0u);
  EXPECT_EQ(client_.flush(created.id), 0u);
  const auto [status, bytes] = client_.read(created.id, kMiB, 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(bytes, data);
  // The file ends 100 bytes after this offset, so a read of 1000 returns just those 100.
  EXPECT_EQ(client_.read(created.id, 1000, kMiB).second, pattern(kMiB, 100));
  EXPECT_EQ(client_.close(created.id), 0u);
  EXPECT_EQ(kessa::bytesOf(contentOf("new.bin")).size(), kMiB + 100);
}

// A WRITE is synced before its reply only when the client asks for it, as a disk does: by the
// write's write-through flag or by opening the file with FILE_WRITE_THROUGH; a FLUSH syncs. A
// CLOSE syncs what was written since the last sync, unless the close removes the file.
TEST_F(FileHandlesTest, WritesAreSyncedWhenTheClientAsksOrAtTheClose) {
  constexpr std::uint32_t kFileWriteThrough = 0x00000002;
  constexpr std::uint32_t kDeleteOnClose = 0x00001000;
  struct Case {
    const char* name;
    std::uint32_t options;  // of the CREATE
    std::uint32_t flags;    // of each WRITE
    bool writes;
    bool flush;
    int syncs;       // before the CLOSE
    int closeSyncs;  // by the CLOSE
  };
  // A case that writes sends two WRITE requests, so write-through gives two syncs, one for each.
  // With plain writes and a flush, the writes add 0 and the flush adds 1; nothing unsynced is
  // left, so the close adds 0. A flush syncs even when nothing was written. A file that the close
  // removes is not synced at all.
  const Case cases[] = {
      {"plain writes", 0, 0, true, false, 0, 1},
      {"plain writes and a flush", 0, 0, true, true, 1, 0},
      {"write-through writes", 0, 1, true, false, 2, 0},
      {"a write-through handle", kFileWriteThrough, 0, true, false, 2, 0},
      {"no writes", 0, 0, false, false, 0, 0},
      {"a flush without writes", 0, 0, false, true, 1, 0},
      {"writes to a file the close removes", kDeleteOnClose, 0, true, false, 0, 0},
  };
  int file = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The prefix is what makes openFile return a counting file. The number gives each case a name
    // of its own, which kCreate needs because it refuses a name that exists.
    const std::string name = "counted" + std::to_string(++file);
    const Created created = client_.create(treeId_, name, kCreate, c.options);
    ASSERT_EQ(created.status, 0u);
    // Taken after the create, so that only the syncs of the writes, the flush and the close are
    // measured.
    const int before = files_->syncs();
    if (c.writes) {
      EXPECT_EQ(client_.write(created.id, kessa::bytesOf("ab"), 0, c.flags), 0u);
      EXPECT_EQ(client_.write(created.id, kessa::bytesOf("cd"), 2, c.flags), 0u);
    }
    if (c.flush) {
      EXPECT_EQ(client_.flush(created.id), 0u);
    }
    EXPECT_EQ(files_->syncs() - before, c.syncs);
    EXPECT_EQ(client_.close(created.id), 0u);
    EXPECT_EQ(files_->syncs() - before, c.syncs + c.closeSyncs);
    if ((c.options & kDeleteOnClose) != 0) {
      EXPECT_FALSE(std::filesystem::exists(folder_ / name));
    } else {
      EXPECT_EQ(contentOf(name), c.writes ? "abcd" : "");
    }
  }
}

// A file system that held writes back may find at the close that it cannot keep them: the
// CLOSE answers that failure, and the handle is gone all the same.
TEST_F(FileHandlesTest, ACloseAnswersTheFailureOfTheWritesHeldBack) {
  const Created created = client_.create(treeId_, "full.bin", kCreate);
  ASSERT_EQ(created.status, 0u);
  EXPECT_EQ(client_.write(created.id, kessa::bytesOf("ab")), 0u);
  // The WRITE had already succeeded, so this reply is where the client learns of the ENOSPC. The
  // second close then finds no handle, which shows that a failed close still gives up the id.
  EXPECT_EQ(client_.close(created.id), statusOf(NtStatus::kDiskFull));
  EXPECT_EQ(client_.close(created.id), statusOf(NtStatus::kFileClosed));
}

TEST_F(FileHandlesTest, ReadEdges) {
  kessa::testing::writeFile(folder_ / "big", kessa::textOf(pattern(0, 3 * kMiB)));
  const Created created = client_.create(treeId_, "big", kOpen);
  ASSERT_EQ(created.status, 0u);
  // A read of no bytes answers end of file even at offset 0 of a file with content. So does a read
  // that starts exactly at the end, 3 MiB in. An offset of 2^63 does not fit the signed offset
  // that readAt takes, and is refused as a bad parameter instead.
  EXPECT_EQ(client_.read(created.id, 0).first, statusOf(NtStatus::kEndOfFile));
  EXPECT_EQ(client_.read(created.id, 10, 3 * kMiB).first, statusOf(NtStatus::kEndOfFile));
  EXPECT_EQ(client_.read(created.id, 10, std::uint64_t{1} << 63).first,
            statusOf(NtStatus::kInvalidParameter));
  // The file has almost 3 MiB after offset 5, but a request for 2 MiB returns only 1 MiB, with
  // success. A client has to go on from the number of bytes it received.
  const auto [status, bytes] = client_.read(created.id, 2 * kMiB, 5);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(bytes, pattern(5, kMiB));
  const Created folder = client_.create(treeId_, "docs", kOpen);
  EXPECT_EQ(client_.read(folder.id, 10).first, statusOf(NtStatus::kInvalidDeviceRequest));
  EXPECT_EQ(client_.write(folder.id, kessa::bytesOf("x")),
            statusOf(NtStatus::kInvalidDeviceRequest));
  EXPECT_EQ(client_.close(created.id), 0u);
  // The id is dead after the first close, for a second close and for a read alike.
  EXPECT_EQ(client_.close(created.id), statusOf(NtStatus::kFileClosed));
  EXPECT_EQ(client_.read(created.id, 10).first, statusOf(NtStatus::kFileClosed));
}

TEST_F(FileHandlesTest, AFailingReadIsAnErrorNeverTheEndOfTheFile) {
  kessa::testing::writeFile(folder_ / "broken", "content");
  const Created created = client_.create(treeId_, "broken", kOpen);
  ASSERT_EQ(created.status, 0u);
  // The file reports seven bytes and the read asks for all of them, so an answer of end of file
  // would make a client take a damaged file for an empty one.
  EXPECT_EQ(client_.read(created.id, 7).first, statusOf(NtStatus::kUnexpectedIoError));
}

TEST_F(FileHandlesTest, AFailingOpenFailsTheCreate) {
  kessa::testing::writeFile(folder_ / "busy", "content");
  const Created created = client_.create(treeId_, "busy", kOpen);
  EXPECT_EQ(created.status, statusOf(NtStatus::kUnexpectedIoError));
  // No handle was made, so the last opened file stays unset for a related READ.
  EXPECT_EQ(client_.read(kLastOpenedFileId, 10).first, statusOf(NtStatus::kFileClosed));
}

TEST_F(FileHandlesTest, DeleteOnCloseRemovesAtCloseButNotWhenTheConnectionDrops) {
  kessa::testing::writeFile(folder_ / "gone", "g");
  kessa::testing::writeFile(folder_ / "kept", "k");
  std::filesystem::create_directories(folder_ / "emptied");
  const Created gone = client_.create(treeId_, "gone", kOpen, kDeleteOnClose);
  const Created emptied = client_.create(treeId_, "emptied", kOpen, kDeleteOnClose);
  EXPECT_EQ(client_.close(gone.id), 0u);
  EXPECT_EQ(client_.close(emptied.id), 0u);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "gone"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "emptied"));
  {
    // The end of this block destroys the client, which drops its connection with the handle still
    // open and no CLOSE sent.
    FileClient dropped(server_.port());
    const std::uint32_t tree = dropped.treeConnect("kessa").second;
    ASSERT_EQ(dropped.create(tree, "kept", kOpen, kDeleteOnClose).status, 0u);
  }
  // The server notices the drop some time later. Only client_ is left once the count is 1; looking
  // at the file before that could pass merely because the server had not yet ended the handle.
  ASSERT_TRUE(kessa::testing::eventually([&] { return server_.server().connectionCount() == 1; }))
      << "the dropped connection did not end";
  EXPECT_EQ(contentOf("kept"), "k");
}

// The first flush names an id that was never opened, and the second sends a body too short to hold
// an id. Both still answer success.
TEST_F(FileHandlesTest, FlushSucceedsForUnknownHandlesAndShortBodies) {
  EXPECT_EQ(client_.flush(FileId{9}), 0u);
  EXPECT_EQ(statusOfReply(client_.send(Command::kFlush, simpleBody())), 0u);
}

TEST_F(FileHandlesTest, CreateOnAnUnknownTree) {
  // kOpenIf would create the file on a connected tree, so the status shows that the tree id is
  // looked up first.
  EXPECT_EQ(client_.create(77, "x", kOpenIf).status, statusOf(NtStatus::kNetworkNameDeleted));
}

TEST_F(FileHandlesTest, ANameOutsideTheMessageEndsTheConnection) {
  Bytes body = createBody("x", kOpen, 0);
  // Offset 46 of a CREATE body is the length of the name. It now claims 400 bytes while the body
  // carries a single character, so the name would run past the end of the message.
  storeLittle<std::uint16_t>(body, 46, 400);
  RequestFields fields;
  fields.messageId = client_.raw().nextMessageId();
  fields.sessionId = client_.raw().sessionId();
  fields.treeId = treeId_;
  // Sent raw because no reply is expected: the server closes the connection, and that is what the
  // test waits for.
  client_.raw().sendFrame(request(Command::kCreate, fields, body));
  EXPECT_TRUE(client_.raw().closedWithin());
}

TEST_F(FileHandlesTest, TheSrvsvcPipeNeedsABindFirst) {
  const std::uint32_t ipc = client_.treeConnect("IPC$").second;
  // The IPC$ tree knows the srvsvc name in any case and with a leading backslash; other pipe names
  // are not found.
  EXPECT_EQ(client_.create(ipc, "lsarpc", kOpen).status, statusOf(NtStatus::kObjectNameNotFound));
  const Created pipe = client_.create(ipc, "\\SRVSVC", kOpen);
  ASSERT_EQ(pipe.status, 0u);
  EXPECT_EQ(pipe.attributes, 0x80u);
  EXPECT_EQ(client_.read(pipe.id, 100).first, statusOf(NtStatus::kEndOfFile));
  Bytes requestPdu = {5, 0, 0, 3, 0x10, 0, 0, 0, 28, 0, 0, 0, 1, 0,
                      0, 0, 0, 0, 0,    0, 0, 0, 15, 0, 0, 0, 0, 0};
  // The WRITE itself succeeds. The refusal waits in the pipe as a fault, which the next READ
  // fetches; before this write, a read found nothing and answered end of file.
  EXPECT_EQ(client_.write(pipe.id, requestPdu), 0u);
  const auto [status, fault] = client_.read(pipe.id, 4280);
  EXPECT_EQ(status, 0u);
  // An ASSERT, because the checks below read at fixed positions and a shorter answer would be read
  // past its end.
  ASSERT_EQ(fault.size(), 32u);
  EXPECT_EQ(fault[2], 3);
  EXPECT_EQ(fault[3], 0x23);
  EXPECT_EQ(loadLittle<std::uint32_t>(fault, 24), 0x1C01000Bu);
  EXPECT_EQ(client_.close(pipe.id), 0u);
}

}  // namespace
}  // namespace smb
