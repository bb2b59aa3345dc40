/*
 * Exercises keeping a selection offline from end to end: what a finished keep leaves on disk,
 * which plans are refused, and what survives a keep that is superseded, cancelled or failed. Each
 * test works in the temporary support folder of its own KeepFixture. It keeps through the
 * fixture's store or, to pose cancellation and disk errors, through a second store opened over the
 * same folder with another file system. Results are read from the "copy-" and "download-" names on
 * disk and from the store's record, looked up under its lock. Failures are compared as code and
 * message in one text, such as "409 changed".
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "KessaCore/offline/OfflineFiles.h"
#include "KessaCore/offline/OfflineKeep.h"
#include "KessaCore/offline/OfflineTrash.h"
#include "platform/Cancelled.h"
#include "platform/ForwardingFileSystem.h"
#include "platform/PrivateFiles.h"
#include "platform/Sha256.h"
#include "tests/KessaCore/offline/OfflineKeepKit.h"
#include "tests/support/FaultInjectingFileSystem.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;
using testing::fileEntry;
using testing::KeepFixture;
using testing::kIdentity;
using testing::kMiB;
using testing::kUnverifiable;
using testing::outcomeOf;

TEST(OfflineKeepTest, AFolderBecomesOneVerifiedRevisionThatReadsBackAsItsSource) {
  KeepFixture fixture;
  std::vector<FileExportProgress> reports;
  const OfflineCopy copy = fixture.keep([&](const FileExportProgress& p) { reports.push_back(p); });

  const fs::path copyFolder = fixture.copyFolder();
  EXPECT_EQ(fixture.namesIn(copyFolder, "copy-").size(), 1u);
  EXPECT_TRUE(fixture.namesIn(copyFolder, "download-").empty());
  // A first keep replaces nothing, so there is no older revision to move to the trash.
  EXPECT_TRUE(fixture.namesIn(fixture.store.identityFolder(kIdentity), "trash-").empty());

  // The revision is found as a reader of the disk would find it: ready.json holds the id that
  // completes the "copy-" folder name.
  const auto pointer = json::decode<OfflinePointer>(
      json::parse(PrivateFiles().read(copyFolder / "ready.json", 4096)));
  const fs::path revision = copyFolder / ("copy-" + pointer.revision);
  // The pointer's checksum covers the exact bytes of record.json, so writing the record in another
  // format, even with equal values, would break the match.
  EXPECT_EQ(pointer.checksum,
            Sha256::hex(ByteView(PrivateFiles().read(revision / "record.json", 16 * kMiB))));
  EXPECT_TRUE(Uuid::parse(pointer.revision));

  // The hashes file holds one 32-byte SHA-256 digest for each 4 MiB block, the last of which may
  // be short: no bytes need no digest, 4 MiB need one (32 bytes), and 4 MiB plus one byte need two
  // (64 bytes).
  for (const auto& [file, hashBytes] : std::vector<std::pair<FileEntry, std::uintmax_t>>{
           {fixture.empty, 0}, {fixture.block, 32}, {fixture.blockAndOne, 64}}) {
    // Content folders are named by the digest of the inode, not by the path.
    const fs::path content = revision / Sha256::hex(file.inode);
    EXPECT_EQ(fs::file_size(content / "hashes"), hashBytes) << file.path;
    EXPECT_EQ(fs::file_size(content / "content"), static_cast<std::uintmax_t>(file.size));
    EXPECT_EQ(fixture.readBack(file), fixture.content.at(file.inode)) << file.path;
  }
  EXPECT_EQ(copy.fileCount, 3);
  // 0 + 4,194,304 + 4,194,305 = 8,388,609 bytes.
  EXPECT_EQ(copy.totalBytes, 8 * kMiB + 1);
  EXPECT_FALSE(copy.previousBytes);
  const auto nested = fixture.store.directory(kIdentity, "/docs/sub");
  ASSERT_TRUE(nested);
  ASSERT_EQ(nested->children.size(), 2u);
  EXPECT_EQ(nested->children[0].path, "/docs/sub/b.bin");
  EXPECT_EQ(nested->children[1].path, "/docs/sub/deep");
  ASSERT_TRUE(fixture.store.directory(kIdentity, "/docs/sub/deep"));

  // The copy checksum: each file in path order as its path, NUL, content digest, line feed.
  Sha256 expected;
  for (const FileEntry* file : {&fixture.block, &fixture.empty, &fixture.blockAndOne}) {
    // The NUL is built as a one-character string because a "\0" literal would be taken as an empty
    // C string and add nothing.
    expected.update(file->path + std::string(1, '\0') +
                    Sha256::hex(fixture.content.at(file->inode)) + "\n");
  }
  EXPECT_EQ(copy.checksum, expected.finishHex());
  ASSERT_FALSE(reports.empty());
  // Progress starts with a report of zero bytes that already carries the full total, and ends with
  // both numbers equal.
  EXPECT_EQ(reports.front(), (FileExportProgress{0, 8 * kMiB + 1}));
  EXPECT_EQ(reports.back(), (FileExportProgress{8 * kMiB + 1, 8 * kMiB + 1}));
}

TEST(OfflineKeepTest, TheFreeSpaceMustExceedTheSelectionAThousandthAndAQuarterGibibyte) {
  const std::string refused =
      "507 There is not enough space on this device for this offline selection. Free some disk "
      "space and try again.";
  const std::int64_t total = 8 * kMiB + 1;
  // With integer division this is 8,388,609 + 8,192 + 268,435,456 = 276,832,257 bytes.
  const std::int64_t bound = total + total / 1024 + 256 * kMiB;
  // The bound itself is still refused and one byte more is accepted, which pins the comparison as
  // strict. Free space that cannot be told (nullopt) is refused like too little.
  for (const auto& [free, expected] :
       std::vector<std::pair<std::optional<std::int64_t>, std::string>>{
           {bound, refused}, {bound + 1, "none"}, {std::nullopt, refused}}) {
    KeepFixture fixture;
    fixture.volumes.free = free;
    EXPECT_EQ(outcomeOf([&] { fixture.keep(); }), expected) << free.value_or(-1);
    EXPECT_TRUE(fixture.namesIn(fixture.copyFolder(), "download-").empty());
  }
}

TEST(OfflineKeepTest, APlanThatBreaksARuleIsRefusedBeforeTheDiskIsTouched) {
  const std::string tooLarge = "507 This offline selection is too large for this device.";
  // The shift is done in 64 bits because 1 << 44 does not fit an int. One file of exactly this
  // size passes the limit for a single file, so two of them reach the check of the sum and get the
  // other message; one byte more fails as a single file.
  const std::int64_t tebibytes16 = std::int64_t{1} << 44;
  struct Case {
    std::string name;
    std::function<void(KeepFixture&)> change;
    std::string expected;
  };
  // In the fixture's order files[1] is the empty file and files[2] the one of two blocks. Each
  // change spoils one thing in an otherwise valid plan, so the outcome can be traced to it.
  const std::vector<Case> cases = {
      {"a head saved only locally", [](KeepFixture& f) { f.files[1].head = "local:0F0C"; },
       kUnverifiable},
      {"a file without a head", [](KeepFixture& f) { f.files[1].head.reset(); }, kUnverifiable},
      {"a folder among the files", [](KeepFixture& f) { f.files[1].kind = "directory"; },
       kUnverifiable},
      {"a file outside the folder", [](KeepFixture& f) { f.files[1].path = "/elsewhere.bin"; },
       kUnverifiable},
      {"the same inode twice", [](KeepFixture& f) { f.files[1].inode = f.files[0].inode; },
       kUnverifiable},
      {"a first listing that is not the root",
       [](KeepFixture& f) { f.directories.erase(f.directories.begin()); }, kUnverifiable},
      {"10,001 files",
       [](KeepFixture& f) {
         // Starts from the fixture's three files and adds 9,998. They are empty, so the total size
         // stays far from any size limit.
         for (int index = 0; f.files.size() < 10'001; ++index) {
           f.files.push_back(fileEntry("/docs/many/" + std::to_string(index),
                                       "many" + std::to_string(index), "h", 0));
           // fileEntry does not go through onDrive here, so the drive is set to the root's; a
           // differing drive then cannot be what the refusal is about.
           f.files.back().drive = f.root.drive;
         }
       },
       kUnverifiable},
      {"a file of 16 TiB and one byte", [&](KeepFixture& f) { f.files[1].size = tebibytes16 + 1; },
       kUnverifiable},
      {"two files of 16 TiB",
       [&](KeepFixture& f) { f.files[1].size = f.files[2].size = tebibytes16; }, tooLarge},
  };
  for (const Case& c : cases) {
    KeepFixture fixture;
    c.change(fixture);
    EXPECT_EQ(outcomeOf([&] { fixture.keep(); }), c.expected) << c.name;
    // The fixture is new and nothing was kept in it before, so a store folder could only come from
    // the refused keep.
    EXPECT_FALSE(fs::exists(fixture.store.storeFolder())) << c.name;
  }
}

// The order is forced by two promises: the older keep stops inside its first read, the newer one
// runs to its end meanwhile, and only then may the older go on and find itself superseded.
TEST(OfflineKeepTest, ANewerRequestForTheSameCopyWinsAndTheOlderEndsCancelled) {
  KeepFixture fixture;
  std::promise<void> firstReading;
  std::promise<void> secondDone;
  // Once set, the future stays ready, so later reads pass straight through the wait.
  std::shared_future<void> release = secondDone.get_future().share();
  std::atomic<bool> announced = false;
  auto first = std::async(std::launch::async, [&] {
    return outcomeOf([&] {
      try {
        fixture.keepWith([&](const FileEntry& file, std::int64_t offset, std::int64_t length,
                             std::stop_token token) {
          // The reader runs more than once, and setting a promise twice throws; the exchange lets
          // only the first read announce itself.
          if (!announced.exchange(true)) firstReading.set_value();
          release.wait();
          return fixture.reader()(file, offset, length, token);
        });
      } catch (const Cancelled&) {
        // Cancelled is turned into a failure with code 0 so that the outcome can be compared as
        // text like the others.
        throw KessaFailure(0, "cancelled");
      }
    });
  });
  // Without this wait the second keep could start first, and would then be the older request.
  firstReading.get_future().wait();
  const OfflineCopy second = fixture.keep();
  // Must come before first.get(), since the older keep is still blocked in its read until this is
  // set.
  secondDone.set_value();
  EXPECT_EQ(first.get(), "0 cancelled");

  const auto current =
      fixture.store.locked(kIdentity, [&] { return fixture.store.record(fixture.copyFolder()); });
  ASSERT_TRUE(current);
  EXPECT_EQ(current->record->copy, second);
  EXPECT_EQ(fixture.namesIn(fixture.copyFolder(), "copy-").size(), 1u);
  EXPECT_TRUE(fixture.namesIn(fixture.copyFolder(), "download-").empty());
}

// Asks to stop at the first read of kept content: the download only writes, so that read is
// the read-back's.
class StopAtFirstRead : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  std::stop_source stop;
  std::size_t read(int fd, std::span<std::uint8_t> bytes, std::int64_t offset) override {
    // Repeated requests have no effect, so this can run on each read. The read itself still
    // succeeds; the keep ends because it notices the token, not because of an I/O error.
    stop.request_stop();
    return ForwardingFileSystem::read(fd, bytes, offset);
  }
};

TEST(OfflineKeepTest, CancellingDuringTheReadBackLeavesThePreviousRevisionAndNoStagingFolder) {
  KeepFixture fixture;
  const OfflineCopy before = fixture.keep();
  // Only the file of two blocks, so that the stop comes between its blocks.
  fixture.files = {fixture.blockAndOne};
  StopAtFirstRead files(FileSystem::real());
  // Shares the folder and metadata of the fixture's store, so it replaces the same copy. The first
  // keep went through the plain store, whose reads do not touch the stop source.
  const OfflineFiles stopping(fixture.store.support(), fixture.store.metadata(), files);
  EXPECT_THROW(stopping.keepSelection(
                   fixture.root, fixture.files, kIdentity, fixture.directories, fixture.reader(),
                   [](std::stop_token) {}, {}, files.stop.get_token(), fixture.environment()),
               Cancelled);
  // Shows that the keep got as far as reading kept content, and was not cancelled earlier for
  // another reason.
  EXPECT_TRUE(files.stop.stop_requested());
  EXPECT_TRUE(fixture.namesIn(fixture.copyFolder(), "download-").empty());
  const auto current =
      fixture.store.locked(kIdentity, [&] { return fixture.store.record(fixture.copyFolder()); });
  ASSERT_TRUE(current);
  EXPECT_EQ(current->record->copy, before);
}

TEST(OfflineKeepTest, AFailedValidationKeepsThePreviousRevisionCurrent) {
  KeepFixture fixture;
  const OfflineCopy before = fixture.keep();
  const std::string changed =
      "409 Files changed during download. The previous offline copy was kept; try again.";
  // Validation throws after the fixture's reader has been given as usual, and its code and message
  // must reach the caller unaltered.
  EXPECT_EQ(outcomeOf([&] {
              fixture.keepWith(fixture.reader(), [](std::stop_token) {
                throw KessaFailure(KessaFailure::kConflict,
                                   "Files changed during download. The previous offline copy "
                                   "was kept; try again.");
              });
            }),
            changed);
  EXPECT_TRUE(fixture.namesIn(fixture.copyFolder(), "download-").empty());
  EXPECT_EQ(fixture.namesIn(fixture.copyFolder(), "copy-").size(), 1u);
  EXPECT_EQ(fixture.store.copies(kIdentity).at(0).savedAt, before.savedAt);
}

TEST(OfflineKeepTest, TheStagingFolderOfAFailedKeepIsRemovedThroughTheStoresFileSystem) {
  KeepFixture fixture;
  fixture.keep();
  testing::FaultInjectingFileSystem files(FileSystem::real());
  const OfflineFiles failing(fixture.store.support(), fixture.store.metadata(), files);
  // A validation that always fails makes the keep abandon its staging folder, which is the cleanup
  // under test.
  const auto refuse = [](std::stop_token) {
    throw KessaFailure(KessaFailure::kConflict, "changed");
  };
  // Every removal through the store's file system fails: the staging folder stays.
  files.arm(testing::FaultInjectingFileSystem::Call::unlink, 1, EIO,
            testing::FaultInjectingFileSystem::Persistence::persistent);
  // The caller still gets the validation's 409; the EIO from the cleanup does not take its place.
  EXPECT_EQ(outcomeOf([&] {
              failing.keepSelection(fixture.root, fixture.files, kIdentity, fixture.directories,
                                    fixture.reader(), refuse, {}, {}, fixture.environment());
            }),
            "409 changed");
  EXPECT_TRUE(files.fired());
  EXPECT_EQ(fixture.namesIn(fixture.copyFolder(), "download-").size(), 1u);
  // With removals through it working again, the next failed keep leaves no staging folder.
  files.disarm();
  // Taken after the failed removals, so the later comparison counts only those of the next keep.
  const std::int64_t before = files.calls(testing::FaultInjectingFileSystem::Call::unlink);
  EXPECT_EQ(outcomeOf([&] {
              failing.keepSelection(fixture.root, fixture.files, kIdentity, fixture.directories,
                                    fixture.reader(), refuse, {}, {}, fixture.environment());
            }),
            "409 changed");
  // No name at all may remain, so the folder stranded by the first failed keep must be gone too,
  // not just the new one.
  EXPECT_TRUE(fixture.namesIn(fixture.copyFolder(), "download-").empty());
  EXPECT_GT(files.calls(testing::FaultInjectingFileSystem::Call::unlink), before);
}

TEST(OfflineKeepTest, AnUnchangedPlanGivesTheStoredCopyAndAnyChangeGivesNone) {
  KeepFixture fixture;
  const OfflineCopy kept = fixture.keep();
  // Only the plan's root, files and listings are used; the question always goes to the first
  // fixture's store, where the copy was kept.
  const auto unchanged = [&](const KeepFixture& plan) {
    OfflineTrash trash(fixture.store.identityFolder(kIdentity));
    return fixture.store.locked(kIdentity, [&] {
      return fixture.store.unchanged(plan.root, plan.files, plan.directories, kIdentity, trash);
    });
  };
  // Neither the order of the files nor the time a listing was observed is part of the comparison.
  KeepFixture same;
  std::reverse(same.files.begin(), same.files.end());
  for (OfflineDirectory& listing : same.directories) listing.observedAt = 5;
  EXPECT_EQ(unchanged(same), kept);

  KeepFixture modified;
  // The file changes only in the selection, while its entry in the listing of /docs/sub keeps the
  // old time; that alone is enough.
  modified.files[2].modified += 1;
  EXPECT_FALSE(unchanged(modified));
  KeepFixture relisted;
  // The last listing is that of the empty folder /docs/sub/deep. Here the files are untouched and
  // only a listing gains a child.
  relisted.directories.back().children.push_back(relisted.block);
  EXPECT_FALSE(unchanged(relisted));
}

}  // namespace
}  // namespace kessa
