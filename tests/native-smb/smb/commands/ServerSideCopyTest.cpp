// Server-side copy: resume keys and FSCTL_SRV_COPYCHUNK over real sockets, its limits, where
// it refuses, how it stops at a byte-range lock, and a copy of 16 MiB made by impacket.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "native-smb/smb/commands/ServerSideCopy.h"
#include "tests/native-smb/folder/LocalFolderFilesystem.h"
#include "tests/native-smb/smb/FileRequests.h"
#include "tests/native-smb/smb/PythonPeer.h"
#include "tests/support/BytePattern.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace smb {
namespace {

using namespace testing;

// FSCTL codes as they go into the CtlCode field of an IOCTL request. A key is asked for on the
// source handle, and the copy is then sent to the target handle with that key.
constexpr std::uint32_t kRequestResumeKey = 0x00140078;
constexpr std::uint32_t kCopyChunk = 0x001440F2;

// One range to copy, in bytes. The two offsets are independent, so chunks may read the same source
// bytes twice or leave gaps in the target.
struct Chunk {
  std::uint64_t source = 0;
  std::uint64_t target = 0;
  std::uint32_t length = 0;
};

// Lays out an SMB2 IOCTL request: 56 fixed bytes, then the input. The structure size is 57 because
// the protocol counts one byte of the variable part.
kessa::Bytes ioctlBody(std::uint32_t control, const FileId& id, kessa::ByteView input) {
  kessa::Bytes body(56, 0);
  storeLittle<std::uint16_t>(body, 0, 57);
  storeLittle(body, 4, control);
  std::copy(id.begin(), id.end(), body.begin() + 8);
  // Offsets count from the start of the 64-byte SMB2 header, so the input lies at 64 + 56 = 120.
  storeLittle<std::uint32_t>(body, 24, 64 + 56);
  storeLittle(body, 28, static_cast<std::uint32_t>(input.size()));
  // The most output the client accepts; the 32-byte key reply and the 12-byte copy reply both fit.
  storeLittle<std::uint32_t>(body, 44, 4096);
  // Flag 1 marks the control code as an FSCTL.
  storeLittle<std::uint32_t>(body, 48, 1);
  appendBytes(body, input);
  return body;
}

// Builds the copy input: the key, the chunk count, four reserved bytes, then 24 bytes for each
// chunk. With a 24-byte key the count sits at offset 24 and the chunks begin at 32, so one chunk
// makes 56 bytes.
kessa::Bytes copyInput(kessa::ByteView key, const std::vector<Chunk>& chunks) {
  kessa::Bytes input(key.begin(), key.end());
  appendLittle(input, static_cast<std::uint32_t>(chunks.size()));
  appendLittle<std::uint32_t>(input, 0);
  for (const Chunk& chunk : chunks) {
    appendLittle(input, chunk.source);
    appendLittle(input, chunk.target);
    appendLittle(input, chunk.length);
    appendLittle<std::uint32_t>(input, 0);
  }
  return input;
}

// The status of a copy reply and its three counts (none with the error body).
struct Copied {
  std::uint32_t status = 0;
  // After a copy: chunks written, bytes written of a partly done chunk, total bytes. When a
  // request breaks the limits, the same three fields carry the limits instead.
  std::vector<std::uint32_t> counts;
};

class ServerSideCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The source is 100 bytes long, and the expected counts in the tests below depend on that.
    kessa::testing::writeFile(folder_ / "source", kessa::textOf(kessa::testing::pattern(0, 100)));
    std::filesystem::create_directories(folder_ / "folder");
    auto files = std::make_shared<kessa::testing::LocalFolderFilesystem>(folder_.path());
    server_.server().share("kessa", files);
    // Both shares serve the same folder, so a file opened through either one is the same file on
    // disk.
    server_.server().share("readonly", files, {[](Share& share) { share.readOnly = true; }});
    tree_ = client_.treeConnect("kessa").second;
    readOnlyTree_ = client_.treeConnect("readonly").second;
    source_ = client_.create(tree_, "source", kOpen).id;
    target_ = client_.create(tree_, "target", kCreate).id;
    // The key belongs to an open handle, so the source must be opened first.
    key_ = resumeKey(source_);
  }

  // Asks for the resume key of an open handle, on the tree that handle was opened in. The output
  // is 32 bytes, of which the first 24 are the key; it begins at 112, after the 64-byte header and
  // 48 fixed bytes of the reply.
  kessa::Bytes resumeKey(const FileId& id) {
    const kessa::Bytes reply =
        client_.send(Command::kIoctl, ioctlBody(kRequestResumeKey, id, {}), client_.treeOf(id));
    EXPECT_EQ(statusOfReply(reply), 0u);
    EXPECT_EQ(loadLittle<std::uint32_t>(reply, 64 + 36), 32u);
    return kessa::Bytes(reply.begin() + 112, reply.begin() + 112 + 24);
  }

  // Sends one copy request and reads its status and counts. The counts are taken whatever the
  // status is, since refusals and stopped copies report them too.
  Copied copy(const FileId& target, const std::vector<Chunk>& chunks, kessa::ByteView key) {
    const kessa::Bytes reply =
        client_.send(Command::kIoctl, ioctlBody(kCopyChunk, target, copyInput(key, chunks)),
                     client_.treeOf(target));
    Copied copied{statusOfReply(reply), {}};
    // A structure size of 49 marks an IOCTL reply rather than an error body, and 12 bytes of
    // output are the three counts. Without this check an error body would be read as counts.
    if (loadLittle<std::uint16_t>(reply, 64) == 49 &&
        loadLittle<std::uint32_t>(reply, 64 + 36) == 12) {
      for (int i = 0; i < 3; ++i)
        copied.counts.push_back(loadLittle<std::uint32_t>(reply, 112 + 4 * i));
    }
    return copied;
  }
  Copied copy(const std::vector<Chunk>& chunks) { return copy(target_, chunks, key_); }

  std::string contentOf(const std::string& name) {
    return kessa::testing::readFile(folder_ / name);
  }

  // The order of these members matters: the client needs the port of a running server, and
  // destruction runs backwards, so the folder is removed only after the client and the server are
  // gone.
  kessa::testing::TemporaryDirectory folder_;
  RunningServer server_;
  FileClient client_{server_.port()};
  std::uint32_t tree_ = 0;
  std::uint32_t readOnlyTree_ = 0;
  FileId source_{};
  FileId target_{};
  kessa::Bytes key_;
};

TEST_F(ServerSideCopyTest, CopiesChunksInOrderGrowingTheTarget) {
  EXPECT_EQ(resumeKey(source_), key_);  // the same key for the handle's life
  const Copied copied = copy({{0, 0, 10}, {90, 50, 10}, {95, 200, 10}, {300, 400, 10}});
  EXPECT_EQ(copied.status, 0u);
  // Only 5 bytes follow offset 95 in the source, so the total is 10 + 10 + 5 + 0 = 25, and all
  // four chunks count as written.
  EXPECT_EQ(copied.counts, (std::vector<std::uint32_t>{4, 0, 25}));
  const std::string source = contentOf("source");
  // Bytes between chunks read as zeros: 40 from 10 to 50, 140 from 60 to 200, and 195 from 205 to
  // 400.
  std::string expected = source.substr(0, 10) + std::string(40, '\0') + source.substr(90, 10);
  expected += std::string(140, '\0') + source.substr(95, 5);
  // The chunk that starts past the source's end copies nothing and grows the target to its
  // target offset alone.
  expected += std::string(195, '\0');
  EXPECT_EQ(contentOf("target"), expected);
}

TEST_F(ServerSideCopyTest, RequestsOverTheLimitsAreRefusedWithTheLimits) {
  const std::vector<std::uint32_t> limits{ServerSideCopy::kMaxChunks, ServerSideCopy::kMaxChunkSize,
                                          ServerSideCopy::kMaxTotal};
  const std::uint32_t invalid = statusOf(NtStatus::kInvalidParameter);
  struct Case {
    const char* what;
    std::vector<Chunk> chunks;
  };
  // The first three cases each break a single limit: 257 chunks hold just 257 bytes, and the 17
  // chunks are each of the largest size allowed. The offset with all bits set is refused with the
  // same reply.
  const Case cases[] = {
      {"257 chunks", std::vector<Chunk>(257, Chunk{0, 0, 1})},
      {"a chunk of 1 MiB and a byte", {{0, 0, ServerSideCopy::kMaxChunkSize + 1}}},
      {"17 MiB", std::vector<Chunk>(17, Chunk{0, 0, ServerSideCopy::kMaxChunkSize})},
      {"a negative offset", {{~std::uint64_t{0}, 0, 1}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const Copied copied = copy(test.chunks);
    EXPECT_EQ(copied.status, invalid);
    EXPECT_EQ(copied.counts, limits);
  }
  // Limits are checked before anything is written, so the target is still empty.
  EXPECT_EQ(contentOf("target"), "");
  // 16 chunks of exactly 1 MiB are within them (the source is short: they copy what there is).
  const Copied full = copy(std::vector<Chunk>(16, Chunk{0, 0, ServerSideCopy::kMaxChunkSize}));
  EXPECT_EQ(full.status, 0u);
  // Each chunk finds 100 bytes of source, so 16 chunks copy 1600.
  EXPECT_EQ(full.counts, (std::vector<std::uint32_t>{16, 0, 1600}));
}

TEST_F(ServerSideCopyTest, RefusesUnknownKeysFoldersAndReadOnlyTrees) {
  const FileId folder = client_.create(tree_, "folder", kOpen, kDirectoryFile).id;
  const FileId readOnly = client_.create(readOnlyTree_, "source", kOpen).id;
  struct Case {
    const char* what;
    FileId target;
    kessa::Bytes key;
    NtStatus status;
  };
  // Each row spoils one part of a valid request. A folder does get a resume key, as resumeKey
  // expects success; it is the copy that refuses it.
  const Case cases[] = {
      {"an unknown key", target_, kessa::Bytes(24, 0x5A), NtStatus::kObjectNameNotFound},
      {"a folder", folder, key_, NtStatus::kInvalidDeviceRequest},
      {"a folder's key", target_, resumeKey(folder), NtStatus::kInvalidDeviceRequest},
      {"a read-only tree", readOnly, key_, NtStatus::kMediaWriteProtected},
      {"an unknown handle", FileId{7}, key_, NtStatus::kFileClosed},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    EXPECT_EQ(copy(test.target, {{0, 0, 10}}, test.key).status, statusOf(test.status));
  }
  // Input shorter than its chunks.
  kessa::Bytes input = copyInput(key_, {{0, 0, 10}});
  // The count now claims two chunks, which need 32 + 48 = 80 bytes, but the input has 56.
  storeLittle<std::uint32_t>(input, 24, 2);
  EXPECT_EQ(statusOfReply(client_.send(Command::kIoctl, ioctlBody(kCopyChunk, target_, input),
                                       client_.treeOf(target_))),
            statusOf(NtStatus::kInvalidParameter));
}

TEST_F(ServerSideCopyTest, AKeyFromAnotherSessionOfTheConnectionIsNotFound) {
  client_.raw().signIn(kUser, kPassword);  // a second session; the requests now carry it
  const FileId target = client_.create(tree_, "other-target", kCreate).id;
  // The key was issued in SetUp under the first session, so the connection is the same and only
  // the session differs.
  EXPECT_EQ(copy(target, {{0, 0, 10}}, key_).status, statusOf(NtStatus::kObjectNameNotFound));
}

TEST_F(ServerSideCopyTest, ALockOfAnotherHandleStopsTheCopyWithItsProgress) {
  const FileId locker = client_.create(tree_, "target", kOpen).id;
  // The lock covers bytes 20 to 24 of the target. Even a shared lock stops writes through other
  // handles, and the second chunk would write 18 to 27.
  ASSERT_EQ(client_.lockStatus(locker, {{20, 5, kLockShared}}), 0u);
  const Copied copied = copy({{0, 0, 10}, {0, 18, 10}});
  EXPECT_EQ(copied.status, statusOf(NtStatus::kFileLockConflict));
  // One whole chunk, nothing of a partial one, 10 bytes in total: bytes 18 and 19 before the lock
  // are not written either.
  EXPECT_EQ(copied.counts, (std::vector<std::uint32_t>{1, 0, 10}));
  EXPECT_EQ(contentOf("target"), contentOf("source").substr(0, 10));  // the first chunk stays

  // The source is stopped only by exclusive locks of other handles.
  const FileId reader = client_.create(tree_, "source", kOpen).id;
  ASSERT_EQ(client_.lockStatus(reader, {{0, 5, kLockShared}}), 0u);
  EXPECT_EQ(copy({{0, 50, 10}}).status, 0u);
  // The copy reads source bytes 0 to 9. The shared lock on 0 to 4 let it pass; this exclusive one
  // on 5 to 9 does not.
  ASSERT_EQ(client_.lockStatus(reader, {{5, 5, kLockExclusive}}), 0u);
  EXPECT_EQ(copy({{0, 50, 10}}).status, statusOf(NtStatus::kFileLockConflict));
}

TEST_F(ServerSideCopyTest, ImpacketCopies16MiBByteForByte) {
  if (!impacketInstalled()) GTEST_SKIP() << "impacket is not installed for " << kPython;
  // Sixteen chunks of the largest size, which is exactly the largest total one request may copy.
  const kessa::Bytes source = kessa::testing::pattern(7, 16 * ServerSideCopy::kMaxChunkSize);
  kessa::testing::writeFile(folder_ / "source.bin", kessa::textOf(source));
  const auto [lines, exitStatus] = runPeer(
      "impacket_copychunk.py " + std::to_string(server_.port()) + " " + kUser + " " + kPassword);
  std::string output;
  for (const auto& line : lines) output += line + "\n";
  ASSERT_EQ(exitStatus, 0) << output;
  // The script reports in a single line of JSON; anything else it printed is shown with the
  // failure.
  ASSERT_EQ(lines.size(), 1u) << output;
  const nlohmann::json report = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(report["keyStatus"], 0);
  EXPECT_EQ(report["sameKey"], true);
  EXPECT_EQ(report["copyStatus"], 0);
  EXPECT_EQ(report["copied"], nlohmann::json::parse("[16, 0, 16777216]"));
  EXPECT_EQ(report["tooManyStatus"], statusOf(NtStatus::kInvalidParameter));
  EXPECT_EQ(report["limits"], nlohmann::json::parse("[256, 1048576, 16777216]"));
  EXPECT_EQ(report["foreignKeyStatus"], statusOf(NtStatus::kObjectNameNotFound));
  // Compared as a plain condition, so that a failure does not print two strings of 16 MiB.
  EXPECT_TRUE(kessa::testing::readFile(folder_ / "copy.bin") == kessa::textOf(source))
      << "the copy differs from its source";
}

}  // namespace
}  // namespace smb
