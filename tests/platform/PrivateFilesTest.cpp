/*
 * Exercises the creating, opening, reading, replacing, overwriting, locking and syncing of private
 * files in real temporary folders. Refusals are mostly compared as error numbers through errnoOf,
 * where 0 means that nothing failed. A FaultInjectingFileSystem handed to PrivateFiles counts
 * calls, fails a chosen call of one kind, or poses a path with another owner or mode. A persistent
 * fault stays armed until disarm(), so the order of arming, calling and disarming matters.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/FolderListing.h"
#include "platform/Json.h"
#include "platform/PrivateFiles.h"
#include "tests/support/Failures.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;
using testing::errnoOf;
using testing::FaultInjectingFileSystem;
using testing::TemporaryDirectory;
using Call = FaultInjectingFileSystem::Call;
using Check = PrivateFiles::Check;
using Durability = PrivateFiles::Durability;

// The foreign owner that pose() gives a path, with no need for the right to change real owners.
constexpr uid_t kNobody = 65534;

TEST(PrivateFilesTest, FolderRefusalsAreNeverRepaired) {
  TemporaryDirectory root;
  FaultInjectingFileSystem files;
  const PrivateFiles privateFiles(files);
  fs::create_directory(root / "open");
  ::chmod((root / "open").c_str(), 0750);
  fs::create_directory(root / "foreign");
  ::chmod((root / "foreign").c_str(), 0700);
  // Only the owner is posed; the real mode is 0700, so the refusal below can come from the owner
  // alone.
  files.pose(root / "foreign", kNobody, std::nullopt);
  fs::create_directory(root / "target");
  fs::create_directory_symlink(root / "target", root / "link");
  testing::writeFile(root / "file", "x");

  struct Case {
    const char* name;
    int expected;
  };
  // A link is refused even though it leads to a real folder. A file standing at the path itself
  // gives EEXIST, while a file standing where a parent should be gives ENOTDIR.
  for (const Case& c : {Case{"open", EACCES}, Case{"foreign", EACCES}, Case{"link", ENOTDIR},
                        Case{"file", EEXIST}, Case{"file/below", ENOTDIR}}) {
    EXPECT_EQ(errnoOf([&] { privateFiles.folder(root / c.name); }), c.expected) << c.name;
  }
  EXPECT_THROW(privateFiles.folder(root / "link"), PrivateFiles::NotAFolder);
  // The refused folder keeps its mode: the call reports the wide access and does not narrow it.
  EXPECT_EQ(testing::modeOf(root / "open"), 0750u);

  // Missing parents are made as well, each with mode 0700, and a second call accepts the folders
  // it finds.
  privateFiles.folder(root / "a" / "b");
  EXPECT_EQ(testing::modeOf(root / "a"), 0700u);
  EXPECT_EQ(testing::modeOf(root / "a" / "b"), 0700u);
  EXPECT_NO_THROW(privateFiles.folder(root / "a" / "b"));
}

// Each policy asks what the one before it asks, and more.
TEST(PrivateFilesTest, ChecksAreNamedPolicies) {
  TemporaryDirectory root;
  FaultInjectingFileSystem files;
  const PrivateFiles privateFiles(files);
  testing::writeFile(root / "private", "x", 0600);
  testing::writeFile(root / "wide", "x", 0640);
  testing::writeFile(root / "foreign", "x", 0600);
  files.pose(root / "foreign", kNobody, std::nullopt);
  testing::writeFile(root / "linked", "x", 0600);
  fs::create_hard_link(root / "linked", root / "second-name");
  fs::create_directory(root / "folder");

  struct Case {
    const char* name;
    bool owned, closed, oneName;
  };
  // Each row fails at a different step. The mode 0640 passes owned but not closed, a second hard
  // link fails only oneName, and a foreign owner or a folder fails even owned.
  for (const Case& c : {Case{"private", true, true, true}, Case{"wide", true, false, false},
                        Case{"linked", true, true, false}, Case{"foreign", false, false, false},
                        Case{"folder", false, false, false}}) {
    const std::pair<Check, bool> expectations[] = {
        {Check::owned, c.owned}, {Check::closed, c.closed}, {Check::oneName, c.oneName}};
    for (const auto& [check, passes] : expectations) {
      const int error = errnoOf([&] { privateFiles.open(root / c.name, O_RDONLY, check); });
      EXPECT_EQ(error, passes ? 0 : EACCES) << c.name << " " << static_cast<int>(check);
    }
  }
  // The open's own errno unless the caller maps it; a final link is never followed.
  fs::create_symlink(root / "private", root / "symlink");
  EXPECT_EQ(errnoOf([&] { privateFiles.open(root / "symlink", O_RDONLY, Check::owned); }), ELOOP);
  // The last argument replaces the error of a failing open: the missing file would give ENOENT,
  // and the caller gets EIO.
  EXPECT_EQ(errnoOf([&] { privateFiles.open(root / "missing", O_RDONLY, Check::owned, {EIO}); }),
            EIO);
}

TEST(PrivateFilesTest, ReadIsBoundedAndMapsItsRefusals) {
  TemporaryDirectory root;
  const PrivateFiles privateFiles;
  testing::writeFile(root / "ten", "0123456789");
  // The limit is inclusive: ten bytes pass a limit of 10 and fail one of 9. A negative limit is
  // refused in the same way, and a missing file reads as EACCES, not ENOENT.
  EXPECT_EQ(textOf(privateFiles.read(root / "ten", 10)), "0123456789");
  EXPECT_EQ(errnoOf([&] { privateFiles.read(root / "ten", 9); }), EINVAL);
  EXPECT_EQ(errnoOf([&] { privateFiles.read(root / "ten", -1); }), EINVAL);
  EXPECT_EQ(errnoOf([&] { privateFiles.read(root / "missing", 10); }), EACCES);

  // A failing read gives its own errno whatever the mapping.
  FaultInjectingFileSystem files;
  files.arm(Call::read, 1, EIO);
  EXPECT_EQ(errnoOf([&] { PrivateFiles(files).read(root / "ten", 10); }), EIO);
  EXPECT_TRUE(files.fired());
}

TEST(PrivateFilesTest, ADurableReplaceFlushesTheFileAndThenItsFolder) {
  TemporaryDirectory root;
  struct Case {
    Durability durability;
    std::int64_t syncs;
  };
  // A durable replace syncs twice, the new file and then its folder. An atomic one does not sync
  // at all.
  for (const Case& c : {Case{Durability::durable, 2}, Case{Durability::atomic, 0}}) {
    FaultInjectingFileSystem files;
    const PrivateFiles privateFiles(files);
    testing::writeFile(root / "state.json", "old", 0644);
    // This mask would cut a requested 0640 down to 0400 at creation, so finding 0640 afterwards
    // shows that the mode is set explicitly. The mask belongs to the whole process and is put back
    // right after the call.
    const mode_t previous = ::umask(0277);
    privateFiles.replace(root / "state.json", bytesOf("new"), c.durability, 0640);
    ::umask(previous);
    EXPECT_EQ(testing::readFile(root / "state.json"), "new");
    EXPECT_EQ(testing::modeOf(root / "state.json"), 0640u);
    EXPECT_EQ(files.calls(Call::sync), c.syncs);
  }
  // The folder is synced after the rename: failing it leaves the new content in place.
  FaultInjectingFileSystem files;
  // The second sync is the folder's. The replace then throws although the new content is already
  // in place, so a caller must not take an error to mean that the old file is still there.
  files.arm(Call::sync, 2, EIO);
  EXPECT_EQ(errnoOf([&] {
              PrivateFiles(files).replace(root / "state.json", bytesOf("newer"),
                                          Durability::durable);
            }),
            EIO);
  EXPECT_EQ(testing::readFile(root / "state.json"), "newer");
}

// The n-th call of each kind that a replace makes fails, for n = 1, 2, ... until none does; each
// failure before the rename leaves the old content and nothing beside it.
TEST(PrivateFilesTest, EveryFailingStepOfAReplaceLeavesTheOldFileAlone) {
  for (const Call call : {Call::open, Call::write, Call::chmod, Call::sync, Call::rename}) {
    for (const int error : {EIO, ENOSPC}) {
      TemporaryDirectory root;
      testing::writeFile(root / "state.json", "old");
      FaultInjectingFileSystem files;
      bool fired = true;
      // For sync, the first round fails the file's flush, the second the folder's, and in the
      // third nothing is left to fail, so fired() is false and the loop ends. For rename the
      // second round is already the last.
      for (int nth = 1; fired; ++nth) {
        ASSERT_LT(nth, 10) << "the fault keeps firing";
        files.arm(call, nth, error);
        const int failure = errnoOf([&] {
          PrivateFiles(files).replace(root / "state.json", bytesOf("new"), Durability::durable);
        });
        fired = files.fired();
        files.disarm();
        const std::string content = testing::readFile(root / "state.json");
        // With no fault reached, this round is an ordinary replace and must succeed completely.
        if (!fired) {
          EXPECT_EQ(failure, 0);
          EXPECT_EQ(content, "new");
        } else {
          EXPECT_EQ(failure, error);
          // Only the folder's opening and sync come after the rename.
          const bool afterRename = (call == Call::open || call == Call::sync) && nth == 2;
          EXPECT_EQ(content, afterRename ? "new" : "old") << static_cast<int>(call) << " " << nth;
          // Puts the old content back, since a failure after the rename has left the new one and
          // the next round compares against "old".
          testing::writeFile(root / "state.json", "old");
        }
        // A single entry means that no temporary file was left beside the target, whether the
        // replace failed or succeeded.
        EXPECT_EQ(FolderListing::entries(root.path()).size(), 1u);
      }
    }
  }
}

// An overwrite keeps the file's name and inode: no rename, so nothing makes the file system
// write its data out at once. A shorter content leaves blanks, which JSON reads as white space.
TEST(PrivateFilesTest, AnOverwriteWritesInPlaceAndBlanksTheRest) {
  TemporaryDirectory root;
  const fs::path file = root / "usage.json";
  const PrivateFiles privateFiles;
  // The file does not exist yet, so this call also covers creation, which must give mode 0600.
  privateFiles.overwrite(file, bytesOf(R"({"bytes":123456,"ranges":7})"));
  EXPECT_EQ(testing::modeOf(file), 0600u);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  privateFiles.overwrite(file, bytesOf(R"({"bytes":1,"ranges":1})"));
  // The first content has 27 bytes and the second 22, so five blanks cover the rest of the old
  // text. Without them the tail of the old content would follow the closing brace and the file
  // would no longer parse.
  EXPECT_EQ(testing::readFile(file), R"({"bytes":1,"ranges":1})" + std::string(5, ' '));
  EXPECT_EQ(json::parse(testing::readFile(file)), (Json{{"bytes", 1}, {"ranges", 1}}));
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // The same inode shows that the file was written in place: a rename would have put another file
  // under the name.
  EXPECT_EQ(after.st_ino, before.st_ino);
  // A wider mode is closed; a link, or a foreign kind of file, is refused and left alone.
  ::chmod(file.c_str(), 0644);
  privateFiles.overwrite(file, bytesOf("{}"));
  EXPECT_EQ(testing::modeOf(file), 0600u);
  fs::create_symlink(file, root / "link.json");
  EXPECT_EQ(errnoOf([&] { privateFiles.overwrite(root / "link.json", bytesOf("{}")); }), ELOOP);
  fs::create_directory(root / "folder.json");
  // A folder under the name is refused with EISDIR and must still be there afterwards.
  EXPECT_EQ(errnoOf([&] { privateFiles.overwrite(root / "folder.json", bytesOf("{}")); }), EISDIR);
  EXPECT_TRUE(fs::is_directory(root / "folder.json"));
}

TEST(PrivateFilesTest, LocksExcludeEachOtherAndMapTheirFailures) {
  TemporaryDirectory root;
  const PrivateFiles privateFiles;
  const fs::path file = root / "pool.lock";
  std::optional<FileLock> held = privateFiles.lock(file, Check::oneName, false);
  ASSERT_TRUE(held);
  EXPECT_EQ(testing::modeOf(file), 0600u);
  // Both attempts come from one process, so the lock must exclude a second opening of the file and
  // not just other processes. With false as the last argument, a lock already held gives an empty
  // optional and no exception.
  EXPECT_FALSE(privateFiles.lock(file, Check::oneName, false));
  // Destroying the FileLock releases it, which lets the next line take the lock again. That one is
  // a temporary and is gone by the end of its statement.
  held.reset();
  EXPECT_TRUE(privateFiles.lock(file, Check::oneName, true));

  FaultInjectingFileSystem files;
  // The fault has to be persistent because both calls below must meet it: the first shows the
  // plain EIO, the second the same error turned into EACCES by kRefusedLockErrors.
  files.arm(Call::lock, 1, EIO, FaultInjectingFileSystem::Persistence::persistent);
  EXPECT_EQ(errnoOf([&] { PrivateFiles(files).lock(file, Check::owned, true); }), EIO);
  EXPECT_EQ(errnoOf([&] {
              PrivateFiles(files).lock(file, Check::owned, true, PrivateFiles::kRefusedLockErrors);
            }),
            EACCES);
  files.pose(file, std::nullopt, 0644);
  // Disarming ends the fault but not the pose. The file still appears with mode 0644, which closed
  // refuses and owned accepts.
  files.disarm();
  EXPECT_EQ(errnoOf([&] { PrivateFiles(files).lock(file, Check::closed, true); }), EACCES);
  EXPECT_NO_THROW(PrivateFiles(files).lock(file, Check::owned, true));
}

TEST(PrivateFilesTest, SyncFolderFlushesRealFoldersOnly) {
  TemporaryDirectory root;
  const PrivateFiles privateFiles;
  EXPECT_NO_THROW(privateFiles.syncFolder(root.path()));
  testing::writeFile(root / "file", "x");
  fs::create_directory_symlink(root.path(), root / "link");
  EXPECT_EQ(errnoOf([&] { privateFiles.syncFolder(root / "missing"); }), ENOENT);
  EXPECT_EQ(errnoOf([&] { privateFiles.syncFolder(root / "file"); }), ENOTDIR);
  // The link leads to a real folder and is refused all the same; the second argument sets the
  // error the caller sees.
  EXPECT_EQ(errnoOf([&] { privateFiles.syncFolder(root / "link", EIO); }), EIO);
}

// A test double overrides the one call it cares about; the rest reach the real file system.
TEST(PrivateFilesTest, AForwardingBaseLetsATestOverrideOneCall) {
  struct DroppedSyncs : ForwardingFileSystem {
    DroppedSyncs() : ForwardingFileSystem(FileSystem::real()) {}
    // Counts the call and returns as if it had worked, so the replace goes on to its end without
    // any real flush.
    void sync(int) override { ++dropped; }
    int dropped = 0;
  };
  TemporaryDirectory root;
  DroppedSyncs files;
  PrivateFiles(files).replace(root / "settings.json", bytesOf("{}"), Durability::durable);
  EXPECT_EQ(files.dropped, 2);
  EXPECT_EQ(testing::readFile(root / "settings.json"), "{}");
}

TEST(PrivateFilesTest, APersistentFaultFailsEveryLaterCallOfItsKind) {
  TemporaryDirectory root;
  FaultInjectingFileSystem files;
  const PrivateFiles privateFiles(files);
  // The second mkdir and those after it fail. The folder "c" is asked for in a separate call and
  // fails too, which a fault that fired once would not cause; it can be made once the fault is
  // disarmed.
  files.arm(Call::mkdir, 2, ENOSPC, FaultInjectingFileSystem::Persistence::persistent);
  EXPECT_EQ(errnoOf([&] { privateFiles.folder(root / "a" / "b"); }), ENOSPC);
  EXPECT_EQ(errnoOf([&] { privateFiles.folder(root / "c"); }), ENOSPC);
  files.disarm();
  EXPECT_NO_THROW(privateFiles.folder(root / "c"));
}

}  // namespace
}  // namespace kessa
