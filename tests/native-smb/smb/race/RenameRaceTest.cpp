// Handles below a folder that another connection renames: one connection moves the folder back
// and forth while a second writes, locks and unlocks through a handle of a file inside it and a
// third keeps a CHANGE_NOTIFY waiting on it. Every handle's path is rewritten by the rename and
// read by the others' requests; scripts/test also runs this program built with the thread
// sanitizer, which fails it on any data race.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "tests/native-smb/folder/LocalFolderFilesystem.h"
#include "tests/native-smb/smb/FileRequests.h"
#include "tests/native-smb/smb/RunningServer.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace smb {
namespace {

using namespace testing;

constexpr int kRenames = 60;
constexpr std::uint8_t kRename = 10;

TEST(RenameRaceTest, HandlesBelowAFolderRenamedElsewhereKeepWorking) {
  kessa::testing::TemporaryDirectory folder;
  std::filesystem::create_directories(folder.path() / "dir");
  kessa::testing::writeFile(folder.path() / "dir" / "f.txt", "0123456789");
  RunningServer server;
  server.server().share("kessa",
                        std::make_shared<kessa::testing::LocalFolderFilesystem>(folder.path()));

  FileClient renamer(server.port());
  FileClient writer(server.port());
  FileClient watcher(server.port());
  const std::uint32_t renamerTree = renamer.treeConnect("kessa").second;
  const std::uint32_t writerTree = writer.treeConnect("kessa").second;
  const std::uint32_t watcherTree = watcher.treeConnect("kessa").second;
  const FileId moving = renamer.create(renamerTree, "dir", kOpen, kDirectoryFile).id;
  const Created file = writer.create(writerTree, "dir\\f.txt", kOpen, kNonDirectoryFile);
  ASSERT_EQ(file.status, 0u);
  const Created watched = watcher.create(watcherTree, "dir", kOpen, kDirectoryFile);
  ASSERT_EQ(watched.status, 0u);

  std::atomic<bool> renaming{true};
  std::thread renames([&] {
    for (int round = 0; round < kRenames; ++round) {
      EXPECT_EQ(
          renamer.setInfo(moving, kRename, renameBuffer(round % 2 == 0 ? "moved" : "dir", false)),
          0u);
    }
    renaming = false;
  });
  std::thread watches([&] {
    const auto notify = [&] {
      kessa::Bytes body(32, 0);
      storeLittle<std::uint16_t>(body, 0, 32);
      storeLittle<std::uint32_t>(body, 4, 4096);
      std::copy(watched.id.begin(), watched.id.end(), body.begin() + 8);
      storeLittle<std::uint32_t>(body, 24, 0x17);
      return statusOfReply(watcher.send(Command::kChangeNotify, body, watcherTree));
    };
    while (renaming) {
      if (notify() != statusOf(NtStatus::kPending)) continue;
      // Each rename or write completes it; once the renames end nothing may come.
      watcher.raw().receive(renaming ? 5 : 0.2);
    }
  });
  int writes = 0;
  while (renaming) {
    EXPECT_EQ(writer.write(file.id, kessa::bytesOf("abc"), 2), 0u);
    EXPECT_EQ(writer.lockStatus(file.id, {{0, 4, kLockExclusive | kLockFailImmediately}}), 0u);
    EXPECT_EQ(writer.lockStatus(file.id, {{0, 4, kLockUnlock}}), 0u);
    ++writes;
  }
  renames.join();
  watches.join();
  EXPECT_GT(writes, 0);
  // An even number of moves leaves the folder where it began, with what was written.
  EXPECT_EQ(kessa::testing::readFile(folder.path() / "dir" / "f.txt"), "01abc56789");
}

}  // namespace
}  // namespace smb
