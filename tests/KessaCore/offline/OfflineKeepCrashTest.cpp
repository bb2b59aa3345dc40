// A keep killed with -9 at random moments: between reservation and commit, inside the commit,
// or after it. Whatever the moment, the store that the next process opens must have a current
// revision that reads back whole and verified (the previous one, or the killed keep's when it
// had switched the pointer), and the next keep of the same copy must succeed and leave no
// staging folder behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <random>
#include <thread>

#include "KessaCore/offline/OfflineFiles.h"
#include "tests/KessaCore/offline/OfflineKeepKit.h"
#include "tests/support/ChildProcess.h"

namespace kessa {
namespace {

using testing::ChildProcess;
using testing::KeepFixture;
using testing::kIdentity;
using testing::OfflineStoreWriter;
using testing::PipeSignal;

// The fixture's selection with contents that differ from `generation` to `generation`.
void contentOf(KeepFixture& fixture, int generation) {
  for (FileEntry& file : fixture.files) {
    file.head = "v" + std::to_string(generation) + "-" + file.inode;
    fixture.content[file.inode] = OfflineStoreWriter::pattern(file.size, generation);
  }
  for (OfflineDirectory& listing : fixture.directories) {
    for (FileEntry& child : listing.children) {
      for (const FileEntry& file : fixture.files) {
        if (child.inode == file.inode) child = file;
      }
    }
  }
}

// The generation a head "v<generation>-<inode>" was made in.
int generationOf(const std::string& head) { return std::stoi(head.substr(1)); }

TEST(OfflineKeepCrashTest, AKeepKilledAtAnyMomentLeavesAReadableCurrentRevision) {
  KeepFixture fixture;
  contentOf(fixture, 0);
  fixture.keep();
  std::mt19937 random(27);
  for (int generation = 1; generation <= 5; ++generation) {
    contentOf(fixture, generation);
    PipeSignal started;
    ChildProcess child([&] {
      started.notify();
      fixture.keep();
      return 0;
    });
    ASSERT_TRUE(started.wait()) << "the child did not start";
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
    child.kill(SIGKILL);
    child.wait();

    const auto current =
        fixture.store.locked(kIdentity, [&] { return fixture.store.record(fixture.copyFolder()); });
    ASSERT_TRUE(current) << "generation " << generation;
    for (const auto& [key, member] : *current->record->members) {
      const std::string kept = fixture.readBack(member);
      EXPECT_EQ(kept.size(), static_cast<std::size_t>(member.size)) << member.path;
      const int keptGeneration = generationOf(*member.head);
      EXPECT_TRUE(keptGeneration == generation || keptGeneration == generation - 1);
      EXPECT_TRUE(kept == OfflineStoreWriter::pattern(member.size, keptGeneration)) << member.path;
    }
    ASSERT_NO_THROW(fixture.keep()) << "generation " << generation;
    EXPECT_TRUE(fixture.namesIn(fixture.copyFolder(), "download-").empty());
  }
}

}  // namespace
}  // namespace kessa
