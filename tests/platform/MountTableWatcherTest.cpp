// The mount table's announcements: real mounts and unmounts of a tmpfs wake the watcher, a copy of
// the table in a regular file and a missing table announce nothing, and the watcher stops at its
// destruction though the kernel never wakes it.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/MountTable.h"
#include "platform/MountTableWatcher.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using testing::TemporaryDirectory;

bool listed(const std::filesystem::path& point) {
  std::ifstream file("/proc/self/mountinfo");
  std::stringstream text;
  text << file.rdbuf();
  for (const MountTable::Entry& entry : MountTable::parse(text.str()))
    if (entry.mountPoint == point) return true;
  return false;
}

TEST(MountTableWatcherTest, AMountAndAnUnmountAreEachAnnouncedAndACopyOfTheTableIsSilent) {
  TemporaryDirectory root;
  const std::filesystem::path point = root / "point";
  std::filesystem::create_directory(point);
  std::filesystem::copy_file("/proc/self/mountinfo", root / "copy");
  std::atomic<int> announced{0};
  std::atomic<int> copied{0};
  MountTableWatcher watcher;
  MountTableWatcher copy(root / "copy");
  ASSERT_TRUE(watcher.start([&announced] { ++announced; }));
  ASSERT_TRUE(watcher.watching());
  ASSERT_TRUE(copy.start([&copied] { ++copied; }));

  // Other mounts on the machine announce too, so each step waits for one more announcement than
  // it saw before its change, and the table read after it shows the change.
  struct Step {
    const char* name;
    bool mounted;
  };
  for (const Step step : {Step{"mount", true}, Step{"unmount", false}}) {
    const int before = announced.load();
    if (step.mounted) {
      if (::mount("kessa-watch", point.c_str(), "tmpfs", 0, "size=64k") != 0) {
        if (errno == EPERM) GTEST_SKIP() << "no permission to mount here";
        FAIL() << "mount: " << std::strerror(errno);
      }
    } else {
      ASSERT_EQ(::umount2(point.c_str(), 0), 0) << std::strerror(errno);
    }
    EXPECT_TRUE(testing::eventually([&] { return announced.load() > before; }, 120)) << step.name;
    EXPECT_EQ(listed(point), step.mounted) << step.name;
  }
  // A regular file in the table's form is never woken by the kernel.
  EXPECT_EQ(copied.load(), 0);
}

TEST(MountTableWatcherTest, AMissingTableIsNotWatched) {
  TemporaryDirectory root;
  MountTableWatcher missing(root / "missing");
  EXPECT_FALSE(missing.start([] { ADD_FAILURE() << "a missing table announced a change"; }));
  EXPECT_FALSE(missing.watching());
}

TEST(MountTableWatcherTest, DestructionWakesAWatcherTheKernelNeverWoke) {
  TemporaryDirectory root;
  testing::writeFile(root / "table", "");
  auto watcher = std::make_unique<MountTableWatcher>(root / "table");
  ASSERT_TRUE(watcher->start([] {}));
  // The watcher waits without a time-out; a hang here is the failure.
  watcher.reset();
}

}  // namespace
}  // namespace kessa
