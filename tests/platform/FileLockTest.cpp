/*
 * Tries file locks by their effects: the created file's mode, the refusal of a symbolic link,
 * contention between two opens, and release when the holder dies.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include "platform/FileLock.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using testing::ChildProcess;
using testing::PipeSignal;
using testing::TemporaryDirectory;

TEST(FileLockTest, CreatesAPrivateLockFileAndRefusesALink) {
  TemporaryDirectory root;
  auto lock = FileLock::lock(FileLock::open(root / "writer.lock"));
  EXPECT_EQ(testing::modeOf(root / "writer.lock"), 0600u);
  std::filesystem::create_symlink(root / "writer.lock", root / "link.lock");
  EXPECT_THROW(FileLock::open(root / "link.lock"), std::system_error);
}

TEST(FileLockTest, TwoHoldersInOneProcessContend) {
  TemporaryDirectory root;
  auto first = FileLock::tryLock(FileLock::open(root / "a.lock"));
  ASSERT_TRUE(first);
  // Both locks come from separate opens in one process, so exclusion has to work per open; a lock
  // owned by the process would let this try succeed.
  EXPECT_FALSE(FileLock::tryLock(FileLock::open(root / "a.lock")));
  first.reset();
  EXPECT_TRUE(FileLock::tryLock(FileLock::open(root / "a.lock")));
}

TEST(FileLockTest, AKilledHolderReleasesAtOnce) {
  TemporaryDirectory root;
  PipeSignal held;
  ChildProcess child([&] {
    auto lock = FileLock::lock(FileLock::open(root / "a.lock"));
    held.notify();
    ::pause();
    return 0;
  });
  // Without this wait the next try could run before the child holds the lock.
  ASSERT_TRUE(held.wait());
  EXPECT_FALSE(FileLock::tryLock(FileLock::open(root / "a.lock")));
  child.kill(SIGKILL);
  // Death by signal shows as 128 plus its number, here 128 + 9 = 137.
  EXPECT_EQ(child.wait(), 128 + SIGKILL);
  EXPECT_TRUE(FileLock::tryLock(FileLock::open(root / "a.lock")));
}

}  // namespace
}  // namespace kessa
