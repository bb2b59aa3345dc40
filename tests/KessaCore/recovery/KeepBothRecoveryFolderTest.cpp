/*
 * Follows a recovery folder on a real temporary directory: create makes the root and a folder
 * named by a UUID, prepare makes the parents of each copy, writeManifest replaces the manifest,
 * and makeDurable flushes the result. Folders are private to the user, with mode 0700. Injected
 * faults show that each step turns a file system error into a failure with a status and message of
 * its own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "KessaCore/records/KessaFailure.h"
#include "KessaCore/recovery/KeepBothRecoveryFolder.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;
using testing::FaultInjectingFileSystem;
using Call = FaultInjectingFileSystem::Call;

const Uuid kUuid = *Uuid::parse("0C247A3E-C36C-495A-93FC-E621E1F86E5F");
// A fixed generator makes the folder name predictable, and lets a test provoke a name collision on
// purpose.
Uuid fixedUuid() { return kUuid; }

// lstat looks at the path itself and does not follow a link. The mask removes the file type and
// keeps only the permission and special bits.
mode_t modeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Both status and message must match, since several failures share kNoSpace and only the message
// tells them apart.
template <class F>
void expectFailure(F&& call, KessaFailure::Status status, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no failure, expected " << message;
  } catch (const KessaFailure& failure) {
    EXPECT_TRUE(failure.is(status)) << failure.status();
    EXPECT_EQ(failure.message(), message);
  }
}

TEST(KeepBothRecoveryFolderTest, AMissingRootIsMadeAndTheFolderIsNamedByTheUuid) {
  testing::TemporaryDirectory temp;
  fs::path root = temp / "deep" / "Recovered";
  KeepBothRecoveryFolder folder = KeepBothRecoveryFolder::create(root, fixedUuid);
  EXPECT_EQ(folder.folder(), root / "0C247A3E-C36C-495A-93FC-E621E1F86E5F");
  EXPECT_EQ(modeOf(root), 0700u);
  EXPECT_EQ(modeOf(folder.folder()), 0700u);
  folder.createFilesFolder();

  // prepare makes only the folders above the path and returns where the copy goes. The last
  // component is left to the caller, who writes a file there or calls createFolderCopy.
  fs::path nested = folder.prepare("Files/2/P/src/main.c");
  EXPECT_EQ(nested, folder.folder() / "Files/2/P/src/main.c");
  EXPECT_EQ(modeOf(folder.folder() / "Files/2/P/src"), 0700u);
  testing::writeFile(nested, "x");
  fs::path removed = folder.prepare("Removed/3/old");
  folder.createFolderCopy(removed);
  EXPECT_EQ(modeOf(removed), 0700u);
  // An existing folder is not reused: a second copy at the same place fails, so two members cannot
  // silently merge.
  expectFailure([&] { folder.createFolderCopy(removed); }, KessaFailure::kNoSpace,
                KeepBothRecoveryFolder::kCopyNotSaved);

  folder.writeManifest("{}");
  folder.writeManifest("{\n}");
  EXPECT_EQ(testing::readFile(folder.manifest()), "{\n}");
  EXPECT_EQ(modeOf(folder.manifest()), 0600u);
  // Only the manifest and the folders: the replace left no temporary file beside it.
  std::size_t entries = 0;
  for (const auto& child : fs::directory_iterator(folder.folder())) {
    (void)child;
    ++entries;
  }
  // The three entries are Files, Removed and the manifest.
  EXPECT_EQ(entries, 3u);
  // The two lists run in parallel: the flag at each position says whether that copy is a folder,
  // here false for main.c and true for "old".
  folder.makeDurable({nested, removed}, {false, true});
}

TEST(KeepBothRecoveryFolderTest, ARootThatIsALinkOrAFileIsRefusedAndNothingIsMade) {
  testing::TemporaryDirectory temp;
  fs::create_directory(temp / "real");
  fs::create_directory_symlink(temp / "real", temp / "link");
  testing::writeFile(temp / "file", "x");
  // The link is refused although it leads to a proper folder. Following it would put the copies
  // somewhere other than the given root, and the emptiness check on "real" shows that nothing went
  // there.
  for (const char* name : {"link", "file"}) {
    expectFailure([&] { KeepBothRecoveryFolder::create(temp / name, fixedUuid); },
                  KessaFailure::kRefused, KeepBothRecoveryFolder::kIrregularRoot);
  }
  EXPECT_TRUE(fs::is_empty(temp / "real"));
}

TEST(KeepBothRecoveryFolderTest, FailuresOfTheFileSystemGiveTheirOwnMessages) {
  testing::TemporaryDirectory temp;
  FaultInjectingFileSystem files;
  // Two runs never share a folder: the same UUID again cannot be created.
  KeepBothRecoveryFolder::create(temp.path(), fixedUuid, files);
  expectFailure([&] { KeepBothRecoveryFolder::create(temp.path(), fixedUuid, files); },
                KessaFailure::kNoSpace, KeepBothRecoveryFolder::kFolderNotCreated);

  KeepBothRecoveryFolder folder = KeepBothRecoveryFolder::create(
      temp.path(), [] { return Uuid::random(); }, files);
  // The armed fault hits the next mkdir and is then used up, so the same call succeeds when
  // repeated below.
  files.arm(Call::mkdir, 1);
  expectFailure([&] { folder.createFilesFolder(); }, KessaFailure::kNoSpace,
                KeepBothRecoveryFolder::kFilesNotCreated);
  folder.createFilesFolder();

  files.arm(Call::sync, 1);
  // Even with no copies there are folders to flush, so the fault is still met and reported.
  expectFailure([&] { folder.makeDurable({}, {}); }, KessaFailure::kNoSpace,
                KeepBothRecoveryFolder::kNotDurable);
  expectFailure([&] { KeepBothRecoveryFolder::synchronize(temp / "missing", false, files); },
                KessaFailure::kNoSpace, KeepBothRecoveryFolder::kNotDurable);
  // A file is no folder to flush as one.
  testing::writeFile(temp / "plain", "x");
  // The flag says that the path is to be flushed as a folder. The same plain file fails with true
  // and succeeds with false below.
  expectFailure([&] { KeepBothRecoveryFolder::synchronize(temp / "plain", true, files); },
                KessaFailure::kNoSpace, KeepBothRecoveryFolder::kNotDurable);
  KeepBothRecoveryFolder::synchronize(temp / "plain", false, files);
}

TEST(KeepBothRecoveryFolderTest, DurabilityFlushesEveryFolderDeepestFirst) {
  testing::TemporaryDirectory temp;
  FaultInjectingFileSystem files;
  KeepBothRecoveryFolder folder = KeepBothRecoveryFolder::create(temp.path(), fixedUuid, files);
  folder.createFilesFolder();
  // The two copies have six parents by path, four above c.txt and two above d.txt, but Files is
  // common to both and is counted once, which gives five.
  fs::path deep = folder.prepare("Files/1/a/b/c.txt");
  testing::writeFile(deep, "x");
  fs::path other = folder.prepare("Files/2/d.txt");
  testing::writeFile(other, "y");
  // Earlier steps may have flushed too, so only the difference from this point counts.
  std::int64_t before = files.calls(Call::sync);
  folder.makeDurable({deep, other}, {false, false});
  // The five folders above the copies (Files/1/a/b, Files/1/a, Files/1, Files/2, Files), then
  // Files once more, the recovery folder and the root.
  EXPECT_EQ(files.calls(Call::sync) - before, 8);
}

}  // namespace
}  // namespace kessa
