/*
 * Checks a ranged copy between two files that moves at most 1 MiB at a time, first on files in
 * memory and then on files in a temporary folder. The in-memory source and destination append to
 * one shared log, so a case compares how reads and writes interleave as well as the count, the
 * error and the bytes. Failures are set on a file before the copy starts, and the copy hands them
 * back in its result beside the count of bytes written before them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "native-smb/hostcopy/Range.h"
#include "tests/native-smb/folder/LocalFolderFilesystem.h"
#include "tests/support/BytePattern.h"
#include "tests/support/TemporaryDirectory.h"

namespace hostcopy {
using kessa::Bytes;
using kessa::ByteView;
namespace {

using kessa::testing::pattern;

// The chunk size the expected logs are built on: a longer range must show up as several reads of
// this length.
constexpr std::int64_t kMiB = 1024 * 1024;

// A file in memory that notes every read and write in a shared log, so a test sees their order,
// and fails its n-th read or write with EIO when asked.
class LoggedFile : public served::WritableFile {
 public:
  // Keeps a reference to `log`, which must outlive the file, but takes the content as its own.
  LoggedFile(std::vector<std::string>& log, Bytes content)
      : log_(log), content_(std::move(content)) {}

  // Both indexes count from zero, and empty means that no call fails.
  std::optional<int> failingRead;
  std::optional<int> failingWrite;

  void close() override {}
  std::size_t readAt(std::span<std::uint8_t> buffer, std::int64_t offset) override {
    // Logged with the length asked for, not the length returned, and before the failure check, so
    // a failed read still leaves its entry.
    log_.push_back("read " + std::to_string(offset) + " " + std::to_string(buffer.size()));
    // With failingRead at 2, calls 0 and 1 pass and the third throws. The counter moves only while
    // a failure is set.
    if (failingRead && reads_++ == *failingRead)
      throw std::system_error(EIO, std::generic_category());
    // An offset past the end is clamped to the end, which gives a count of 0 instead of an
    // out-of-range iterator. With 110 bytes and a 1 MiB buffer at offset 100, `from` is 100 and 10
    // bytes are returned.
    const auto from = std::min<std::size_t>(static_cast<std::size_t>(offset), content_.size());
    const auto count = std::min(buffer.size(), content_.size() - from);
    std::copy_n(content_.begin() + static_cast<std::ptrdiff_t>(from), count, buffer.begin());
    return count;
  }
  std::int64_t size() override { return static_cast<std::int64_t>(content_.size()); }
  void writeAt(ByteView bytes, std::int64_t offset) override {
    log_.push_back("write " + std::to_string(offset) + " " + std::to_string(bytes.size()));
    // Thrown before the content is touched, so a failed write is in the log but leaves no bytes
    // behind.
    if (failingWrite && writes_++ == *failingWrite) {
      throw std::system_error(ENOSPC, std::generic_category());
    }
    const auto end = static_cast<std::size_t>(offset) + bytes.size();
    // A write past the end grows the file, and the gap reads as zeros: 10 bytes at offset 7 of an
    // empty file make 17 bytes, the first 7 of them zero.
    if (content_.size() < end) content_.resize(end);
    std::copy(bytes.begin(), bytes.end(), content_.begin() + offset);
  }
  void truncate(std::int64_t size) override { content_.resize(static_cast<std::size_t>(size)); }
  void sync() override {}

  const Bytes& content() const { return content_; }

 private:
  std::vector<std::string>& log_;
  Bytes content_;
  int reads_ = 0;
  int writes_ = 0;
};

// These two must spell an entry exactly as readAt and writeAt do, since the logs are compared as
// text.
std::string readOf(std::int64_t offset, std::int64_t length) {
  return "read " + std::to_string(offset) + " " + std::to_string(length);
}
std::string writeOf(std::int64_t offset, std::int64_t length) {
  return "write " + std::to_string(offset) + " " + std::to_string(length);
}

TEST(RangeTest, CopiesChunkByChunkAndReportsWhereItEnded) {
  struct Case {
    const char* name;
    std::int64_t sourceSize;
    std::int64_t destinationOffset, sourceOffset, count;
    std::optional<int> failingRead, failingWrite;
    std::uint64_t copied;
    std::error_code error;
    std::vector<std::string> log;
  };
  // Error codes are equal only if value and category both match, so these use the category that
  // LoggedFile throws with.
  const std::error_code eio(EIO, std::generic_category());
  const std::error_code enospc(ENOSPC, std::generic_category());
  const std::vector<Case> cases = {
      {"count 0 with offsets past both ends", 10, 100, 200, 0, {}, {}, 0, {}, {}},
      {"3 MiB as three 1 MiB reads, each written before the next",
       3 * kMiB,
       0,
       0,
       3 * kMiB,
       {},
       {},
       3 * kMiB,
       {},
       {readOf(0, kMiB), writeOf(0, kMiB), readOf(kMiB, kMiB), writeOf(kMiB, kMiB),
        readOf(2 * kMiB, kMiB), writeOf(2 * kMiB, kMiB)}},
      {"a source ending 10 bytes in gives a short count and no error",
       110,
       7,
       100,
       kMiB,
       {},
       {},
       10,
       {},
       {readOf(100, kMiB), writeOf(7, 10)}},
      {"a read error after two chunks keeps the two chunks",
       4 * kMiB,
       0,
       0,
       4 * kMiB,
       2,
       {},
       2 * kMiB,
       eio,
       {readOf(0, kMiB), writeOf(0, kMiB), readOf(kMiB, kMiB), writeOf(kMiB, kMiB),
        readOf(2 * kMiB, kMiB)}},
      {"a write error counts only the chunks written before it",
       2 * kMiB,
       0,
       0,
       2 * kMiB,
       {},
       1,
       kMiB,
       enospc,
       {readOf(0, kMiB), writeOf(0, kMiB), readOf(kMiB, kMiB), writeOf(kMiB, kMiB)}},
      {"a small range uses one buffer of its own size",
       100,
       0,
       0,
       5,
       {},
       {},
       5,
       {},
       {readOf(0, 5), writeOf(0, 5)}},
      {"a negative destination offset fails even with count 0",
       10,
       -1,
       0,
       0,
       {},
       {},
       0,
       Range::negativeError(),
       {}},
      {"a negative source offset fails", 10, 0, -1, 5, {}, {}, 0, Range::negativeError(), {}},
      {"a negative count fails", 10, 0, 0, -5, {}, {}, 0, Range::negativeError(), {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<std::string> log;
    // Both files get the same log; separate logs would lose the order between a read and a write.
    LoggedFile source(log, pattern(0, test.sourceSize));
    source.failingRead = test.failingRead;
    LoggedFile destination(log, {});
    destination.failingWrite = test.failingWrite;
    const Range::Result result =
        Range::copy(destination, source, test.destinationOffset, test.sourceOffset, test.count);
    EXPECT_EQ(result.copied, test.copied);
    EXPECT_EQ(result.error, test.error);
    EXPECT_EQ(log, test.log);
    // The bytes are compared only where something was copied without an error; failing cases are
    // judged by count, error and log.
    if (!test.error && test.copied > 0) {
      const Bytes& written = destination.content();
      // The destination began empty, so its size is exactly where the copy ended, for example 7 +
      // 10 = 17.
      ASSERT_EQ(written.size(), test.destinationOffset + test.copied);
      EXPECT_EQ(Bytes(written.begin() + test.destinationOffset, written.end()),
                pattern(test.sourceOffset, static_cast<std::int64_t>(test.copied)));
    }
  }
}

TEST(RangeTest, NegativeErrorSaysWhatWasWrong) {
  EXPECT_EQ(Range::negativeError().message(), "hostcopy: negative offset or length");
}

TEST(RangeTest, CopiesBetweenHostFilesByteForByte) {
  kessa::testing::TemporaryDirectory folder;
  kessa::testing::LocalFolderFilesystem files(folder.path());
  files.writeFile("/source", pattern(0, 3 * kMiB + 17), 0644);
  files.writeFile("/destination", pattern(0, 100, 9), 0644);
  auto source = files.openFile("/source");
  auto opened = files.openFile("/destination");
  // The copy needs a writable destination; the cast throws std::bad_cast if the opened file is not
  // one.
  auto& destination = dynamic_cast<served::WritableFile&>(*opened);

  // Asks for more than is there: the source holds 3 MiB + 17 bytes and reading starts at 5, so 3
  // MiB + 12 are left to copy.
  const Range::Result result = Range::copy(destination, *source, 50, 5, 3 * kMiB + 100);

  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.copied, 3 * kMiB + 12);
  // The first 50 bytes keep the old content; the other 50 are overwritten, and the file grows past
  // its former 100.
  Bytes expected = pattern(0, 50, 9);
  const Bytes copied = pattern(5, 3 * kMiB + 12);
  expected.insert(expected.end(), copied.begin(), copied.end());
  EXPECT_EQ(files.readFile("/destination"), expected);
}

}  // namespace
}  // namespace hostcopy
