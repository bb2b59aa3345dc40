/*
 * Takes an export stage through its life: it opens a private temporary file beside the
 * destination, is resized and written, may be hashed, and is then published by a rename that
 * follows the metadata. A stage that goes out of scope unpublished removes its file, so many tests
 * close a block before they look for leftovers. Failures are compared as short texts such as "422
 * ..." or "errno ENOENT", with "ok" for success. A file system double makes chosen calls fail or
 * counts them, to show what the destination holds after each outcome.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "KessaCore/transfers/FileExportStage.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileFacts.h"
#include "platform/Sha256.h"
#include "platform/UniqueFd.h"
#include "platform/Uuid.h"
#include "tests/support/Failures.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;
using testing::endingOf;

FileEntry fileEntry() {
  FileEntry entry;
  entry.drive = "D";
  entry.path = "/report.txt";
  entry.inode = "I";
  entry.kind = "file";
  // Matches the five bytes of "fresh", but publish does not hold the content to it: other tests
  // publish an empty file with this entry.
  entry.size = 5;
  // A quarter second has an exact binary form, so the nanoseconds can be compared for equality:
  // .25 becomes 250'000'000.
  entry.modified = 1'700'000'000.25;
  return entry;
}

// Names in `folder` that start with the stage's prefix.
std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) {
    const std::string name = item.path().filename().string();
    if (name.starts_with(FileExportStage::kTemporaryPrefix)) names.push_back(name);
  }
  return names;
}

std::optional<std::string> attribute(const fs::path& file, const std::string& name) {
  char value[256];
  const ssize_t length =
      ::getxattr(file.c_str(), ExtendedAttributes::storedName(name).c_str(), value, sizeof value);
  // A missing attribute gives nullopt, while an empty one has length 0 and gives an empty string.
  // A value over 256 bytes would also end here, since getxattr fails when the buffer is too small.
  if (length < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(length));
}

class FileExportStageTest : public ::testing::Test {
 protected:
  fs::path destination() const { return folder_ / "report.txt"; }

  testing::TemporaryDirectory folder_;
};

TEST_F(FileExportStageTest, TheTemporaryFileIsHiddenBesideTheDestinationAndPrivate) {
  FileExportStage first(destination());
  FileExportStage second(destination());
  const std::string name = first.temporary().filename().string();
  // The prefix is spelled out here, whereas leftovers() uses the constant; a changed constant
  // would pass there and fail here.
  ASSERT_TRUE(name.starts_with(".varnex-download-"));
  const std::string uuid = name.substr(std::string_view(".varnex-download-").size());
  ASSERT_TRUE(Uuid::parse(uuid));
  // Parsing and printing again must give the same text, which pins the letter case as well as the
  // digits.
  EXPECT_EQ(Uuid::parse(uuid)->text(), uuid) << "upper case";
  EXPECT_EQ(first.temporary().parent_path(), folder_.path());
  EXPECT_NE(first.temporary(), second.temporary());
  EXPECT_EQ(testing::modeOf(first.temporary()), 0600);
  EXPECT_FALSE(fs::exists(destination()));
}

TEST_F(FileExportStageTest, ADestinationThatNamesNoFileOrCannotBeCreatedIsRefused) {
  // The first three paths end in no usable file name and are refused with a 400. The last has a
  // name but its folder is absent, and the stage does not create it, so the error of the open
  // comes through.
  const std::pair<fs::path, std::string> cases[] = {
      {"", "400 Choose a local file destination."},
      {folder_ / "inner/", "400 Choose a local file destination."},
      {folder_ / ".", "400 Choose a local file destination."},
      {folder_ / "missing" / "report.txt", "errno ENOENT"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(endingOf([&] { FileExportStage stage(path); }), expected) << path;
  }
  // Neither a temporary file nor the folders "inner" and "missing" may have been made on the way.
  EXPECT_TRUE(fs::is_empty(folder_.path()));
}

TEST_F(FileExportStageTest, ResizeTakesSizesUpToSixteenTebibytes) {
  FileExportStage stage(destination());
  for (const std::int64_t size : {std::int64_t{-1}, FileExportStage::kMaximumSize + 1,
                                  std::numeric_limits<std::int64_t>::min()}) {
    EXPECT_EQ(endingOf([&] { stage.resize(size); }), "422 The saved file has an invalid size.")
        << size;
  }
  // The largest size passes the stage's own check; a file system may still be smaller.
  const std::string largest = endingOf([&] { stage.resize(FileExportStage::kMaximumSize); });
  EXPECT_TRUE(largest == "ok" || largest == "errno EFBIG") << largest;
  // Shrinks the file again if the largest size was accepted, and shows that the stage still works
  // after refused sizes.
  stage.resize(3);
  EXPECT_EQ(FileFacts::of(stage.temporary()).size, 3);
}

TEST_F(FileExportStageTest, WritesLandAtTheirOffsetsInAnyOrderAndExtendTheFile) {
  FileExportStage stage(destination());
  stage.resize(4);
  stage.write(bytesOf("cd"), 2);
  stage.write(bytesOf("ab"), 0);
  stage.write(bytesOf("!"), 6);
  // The write at 6 extends the four-byte file to seven, and the gap at 4 and 5 reads as zeros. The
  // explicit length 7 is needed because a plain C string would end at the first zero.
  EXPECT_EQ(testing::readFile(stage.temporary()), std::string("abcd\0\0!", 7));
  EXPECT_EQ(endingOf([&] { stage.write(bytesOf("x"), -1); }),
            "422 The saved file has an invalid range.");
  std::stop_source cancelled;
  cancelled.request_stop();
  EXPECT_EQ(endingOf([&] { stage.write(bytesOf("x"), 0, cancelled.get_token()); }), "cancelled");
  // Neither the negative offset nor the cancelled write has touched a byte.
  EXPECT_EQ(testing::readFile(stage.temporary()), std::string("abcd\0\0!", 7));
}

TEST_F(FileExportStageTest, TheChecksumCoversTheWholeFileAsItStands) {
  FileExportStage stage(destination());
  EXPECT_EQ(stage.checksum(), Sha256::hex(std::string_view()));
  stage.resize(5);
  // Resizing alone makes five zero bytes, and they count in the checksum. The length is given
  // because the literal would otherwise read as empty.
  EXPECT_EQ(stage.checksum(), Sha256::hex(std::string_view("\0\0\0\0\0", 5)));
  // Larger than one read of the checksum, so that it is read in several blocks.
  const Bytes large(3 * 1024 * 1024 + 7, 0x5A);
  // Starts at offset 0, so it also overwrites the five zeros and the file equals the buffer
  // exactly.
  stage.write(large, 0);
  EXPECT_EQ(stage.checksum(), Sha256::hex(large));
}

TEST_F(FileExportStageTest, PublishAppliesTheMetadataAndReplacesTheDestination) {
  testing::writeFile(destination(), "old content");
  FileEntry entry = fileEntry();
  entry.mode = 0640;
  // {"com.example.tag": "hello", "note": ""}
  entry.xattrs = R"({"com.example.tag":"aGVsbG8=","note":""})";
  fs::path temporary;
  {
    FileExportStage stage(destination());
    temporary = stage.temporary();
    stage.write(bytesOf("fresh"), 0);
    stage.publish(entry);
  }
  // Looked at before the content is read, which may move the access time.
  struct stat facts {};
  ASSERT_EQ(::stat(destination().c_str(), &facts), 0);
  EXPECT_EQ(testing::readFile(destination()), "fresh");
  EXPECT_EQ(testing::modeOf(destination()), 0640);
  EXPECT_EQ(facts.st_mtim.tv_sec, 1'700'000'000);
  EXPECT_EQ(facts.st_mtim.tv_nsec, 250'000'000);
  // The modification time keeps its quarter second, but the access time carries no fraction.
  EXPECT_EQ(facts.st_atim.tv_nsec, 0) << "access time in whole seconds";
  EXPECT_EQ(attribute(destination(), "com.example.tag"), "hello");
  EXPECT_EQ(attribute(destination(), "note"), "");
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_TRUE(leftovers(folder_.path()).empty());
}

// The n-th file call of each kind fails with EIO or ENOSPC, for n = 1, 2, ... until none does;
// after each failure before the rename the destination holds its old bytes, and nothing of the
// export is ever left beside it.
TEST_F(FileExportStageTest, EveryFailingFileCallLeavesTheDestinationAsItWas) {
  using Call = testing::FaultInjectingFileSystem::Call;
  FileEntry entry = fileEntry();
  // Differs from both the 0600 of the old destination and the private mode of the temporary file,
  // so the passing run proves that the mode was applied.
  entry.mode = 0640;
  for (const Call call : {Call::open, Call::truncate, Call::write, Call::read, Call::chmod,
                          Call::setTimes, Call::sync, Call::rename}) {
    for (const int error : {EIO, ENOSPC}) {
      testing::FaultInjectingFileSystem files;
      bool fired = true;
      // Ends with the first run that makes fewer than nth calls of this kind. For rename, run 1
      // fails; run 2 has no second rename, so the fault does not fire, the export succeeds and the
      // loop stops.
      for (int nth = 1; fired; ++nth) {
        ASSERT_LT(nth, 10) << "the fault keeps firing";
        // Restored for each run, because a failure after the rename leaves "fresh" there.
        testing::writeFile(destination(), "old", 0600);
        // Armed before the stage exists, so that the opening of the temporary file in the
        // constructor counts as the first open.
        files.arm(call, nth, error);
        std::string checksum;
        const int failure = testing::errnoOf([&] {
          FileExportStage stage(destination(), files);
          stage.resize(5);
          stage.write(bytesOf("fresh"), 0);
          checksum = stage.checksum();
          stage.publish(entry);
        });
        fired = files.fired();
        files.disarm();
        EXPECT_TRUE(leftovers(folder_.path()).empty()) << static_cast<int>(call) << " " << nth;
        // Only the opening and the sync of the folder come after the rename.
        const bool afterRename = (call == Call::open || call == Call::sync) && nth == 2;
        if (fired) {
          EXPECT_EQ(failure, error);
          EXPECT_EQ(testing::readFile(destination()), afterRename ? "fresh" : "old")
              << static_cast<int>(call) << " " << nth;
        } else {
          EXPECT_EQ(failure, 0);
          EXPECT_EQ(checksum, Sha256::hex(std::string_view("fresh")));
          EXPECT_EQ(testing::readFile(destination()), "fresh");
          EXPECT_EQ(testing::modeOf(destination()), 0640);
        }
      }
    }
  }
}

// The file is flushed either way; its folder only when the caller does not sync it itself.
TEST_F(FileExportStageTest, TheFolderIsSyncedUnlessTheCallerSyncsIt) {
  using Sync = FileExportStage::FolderSync;
  using Call = testing::FaultInjectingFileSystem::Call;
  // Two syncs are the file and then its folder; with byCaller the file's own sync remains.
  for (const auto& [folder, syncs] : {std::pair{Sync::afterRename, 2}, {Sync::byCaller, 1}}) {
    testing::FaultInjectingFileSystem files;
    {
      FileExportStage stage(destination(), files);
      stage.write(bytesOf("fresh"), 0);
      stage.publish(fileEntry(), {}, folder);
    }
    EXPECT_EQ(files.calls(Call::sync), syncs) << syncs;
    EXPECT_EQ(testing::readFile(destination()), "fresh");
  }
}

TEST_F(FileExportStageTest, AnEntryWithoutModeKeepsThePrivateMode) {
  {
    FileExportStage stage(destination());
    stage.publish(fileEntry());
  }
  EXPECT_EQ(testing::modeOf(destination()), 0600);
  EXPECT_EQ(testing::readFile(destination()), "");
}

TEST_F(FileExportStageTest, BadMetadataOrAFolderFailsThePublishAndLeavesNothingBehind) {
  const auto with = [](auto change) {
    FileEntry entry = fileEntry();
    change(entry);
    return entry;
  };
  const std::pair<FileEntry, std::string> cases[] = {
      {with([](FileEntry& e) { e.kind = "directory"; }), "400 Choose a file to export."},
      {with([](FileEntry& e) { e.modified = 253402300800.0; }),
       "422 The saved file has invalid metadata."},
      {with([](FileEntry& e) { e.modified = -11644473600.5; }),
       "422 The saved file has invalid metadata."},
      {with([](FileEntry& e) { e.modified = std::nan(""); }),
       "422 The saved file has invalid metadata."},
      {with([](FileEntry& e) { e.modified = INFINITY; }),
       "422 The saved file has invalid metadata."},
      {with([](FileEntry& e) { e.xattrs = "[]"; }),
       "422 The saved extended attributes could not be read."},
      {with([](FileEntry& e) { e.xattrs = R"({"a":1})"; }),
       "422 The saved extended attributes could not be read."},
      {with([](FileEntry& e) { e.xattrs = "not json"; }),
       "422 The saved extended attributes could not be read."},
      {with([](FileEntry& e) { e.xattrs = R"({"":"aGk="})"; }),
       "422 The saved extended attributes are invalid."},
      {with([](FileEntry& e) { e.xattrs = R"({"a\u0000b":"aGk="})"; }),
       "422 The saved extended attributes are invalid."},
      {with([](FileEntry& e) { e.xattrs = R"({"a":"aGk"})"; }),
       "422 The saved extended attributes are invalid."},
      {with([](FileEntry& e) { e.xattrs = R"({"a":"aG k="})"; }),
       "422 The saved extended attributes are invalid."},
      {with([](FileEntry& e) { e.xattrs = R"({"a":"aGk=\n"})"; }),
       "422 The saved extended attributes are invalid."},
      {with([](FileEntry& e) { e.mode = 01777; }), "422 The saved file permissions are invalid."},
      {with([](FileEntry& e) { e.mode = -1; }), "422 The saved file permissions are invalid."},
  };
  testing::writeFile(destination(), "kept");
  for (const auto& [entry, expected] : cases) {
    {
      // A new stage for each case, released before the checks below, since its temporary file
      // stays until then after a failed publish.
      FileExportStage stage(destination());
      stage.write(bytesOf("new"), 0);
      EXPECT_EQ(endingOf([&] { stage.publish(entry); }), expected);
    }
    EXPECT_EQ(testing::readFile(destination()), "kept") << expected;
    EXPECT_TRUE(leftovers(folder_.path()).empty()) << expected;
  }
}

TEST_F(FileExportStageTest, TheEarliestFileTimeIsAccepted) {
  FileEntry entry = fileEntry();
  // The lowest time allowed; the table of bad metadata refuses the value half a second earlier.
  entry.modified = -11644473600.0;
  FileExportStage stage(destination());
  EXPECT_EQ(endingOf([&] { stage.publish(entry); }), "ok");
  EXPECT_TRUE(fs::exists(destination()));
}

TEST_F(FileExportStageTest, ACancelledPublishLeavesTheDestinationAlone) {
  std::stop_source cancelled;
  cancelled.request_stop();
  {
    FileExportStage stage(destination());
    // The token is already stopped when publish begins, so it must end before the rename; the
    // destination never comes into being.
    EXPECT_EQ(endingOf([&] { stage.publish(fileEntry(), cancelled.get_token()); }), "cancelled");
  }
  EXPECT_FALSE(fs::exists(destination()));
  EXPECT_TRUE(fs::is_empty(folder_.path()));
}

TEST_F(FileExportStageTest, ReleasingAnUnpublishedStageRemovesItsFile) {
  fs::path temporary;
  {
    FileExportStage stage(destination());
    temporary = stage.temporary();
    // Gives the file some content, so that the release has more than an empty file to remove.
    stage.resize(10);
    EXPECT_TRUE(fs::exists(temporary));
  }
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_TRUE(fs::is_empty(folder_.path()));
}

TEST_F(FileExportStageTest, ApplyMetadataWorksOnAFolderToo) {
  const fs::path folder = folder_ / "exported";
  fs::create_directory(folder);
  UniqueFd descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(descriptor.valid());
  FileEntry entry = fileEntry();
  entry.kind = "directory";
  entry.mode = 0750;
  // Called without a stage, on an open descriptor. Unlike publish, which refuses an entry of kind
  // "directory", it takes one.
  FileExportStage::applyMetadata(entry, descriptor.get());
  EXPECT_EQ(testing::modeOf(folder), 0750);
  // The cast drops the quarter second, so this compares whole seconds.
  EXPECT_EQ(static_cast<std::int64_t>(FileFacts::of(folder).modified), 1'700'000'000);
}

}  // namespace
}  // namespace kessa
