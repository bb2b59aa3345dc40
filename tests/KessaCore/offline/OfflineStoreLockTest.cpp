/*
 * Checks the lock that guards one identity's part of the offline store: which identities it
 * accepts, what it creates on disk, which lock files it refuses, and that it lets one body run at
 * a time. The lock is a file named store.lock in the identity's folder, so it works between
 * processes as well as threads. The tests use real child processes for that and pipe signals to
 * fix the order of events.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "KessaCore/offline/OfflineFiles.h"
#include "KessaCore/offline/OfflineStoreLock.h"
#include "tests/KessaCore/offline/OfflineTestKit.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Files.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::errnoText;
using testing::kIdentity;
using testing::kOtherIdentity;
using testing::kUnverifiable;
using testing::outcomeOf;
using testing::PipeSignal;
using testing::TemporaryDirectory;

TEST(OfflineStoreLockTest, AMalformedIdentityIsRefusedBeforeTheDiskIsTouched) {
  TemporaryDirectory support;
  const OfflineFiles store(support.path());
  std::string upper = kIdentity;
  // A single capital in an otherwise valid identity is enough to have it refused.
  upper[10] = 'A';
  // The last entry is 3 + 61 = 64 characters long, so a check of the length alone would let it
  // through and the path would leave the store's folder.
  for (const std::string& identity :
       {std::string(63, 'a'), std::string(65, 'a'), upper, std::string(64, 'g'),
        std::string("../") + std::string(61, 'a')}) {
    EXPECT_EQ(outcomeOf([&] { store.locked(identity, [] {}); }), kUnverifiable) << identity;
  }
  EXPECT_FALSE(fs::exists(support / "OfflineFiles"));
}

TEST(OfflineStoreLockTest, CreatesPrivateFoldersAndLockFileAndPassesTheBodyThrough) {
  TemporaryDirectory support;
  const OfflineFiles store(support.path());
  EXPECT_EQ(store.locked(kIdentity, [] { return 42; }), 42);
  EXPECT_EQ(testing::modeOf(support / "OfflineFiles"), 0700u);
  EXPECT_EQ(testing::modeOf(store.identityFolder(kIdentity)), 0700u);
  EXPECT_EQ(testing::modeOf(store.identityFolder(kIdentity) / "store.lock"), 0600u);
  // The file stays empty because it serves as something to lock and holds no data.
  EXPECT_EQ(fs::file_size(store.identityFolder(kIdentity) / "store.lock"), 0u);

  // A failing body still releases the lock.
  EXPECT_THROW(store.locked(kIdentity, []() -> int { throw std::runtime_error("body"); }),
               std::runtime_error);
  // tryLock answers at once, so a lock left behind by the throwing body would fail this check and
  // not hang the test.
  EXPECT_TRUE(FileLock::tryLock(FileLock::open(store.identityFolder(kIdentity) / "store.lock")));
}

TEST(OfflineStoreLockTest, RefusesALockFileThatIsNotAPrivateRegularFile) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& lockFile, const fs::path& elsewhere)> plant;
  };
  const Case cases[] = {
      {"symbolic link",
       [](const fs::path& lock, const fs::path& elsewhere) {
         // The link's target is an ordinary empty file, so what is refused is the link itself and
         // not what it points to.
         testing::writeFile(elsewhere, "");
         fs::create_symlink(elsewhere, lock);
       }},
      {"folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); }},
      {"another user's file",
       [](const fs::path& lock, const fs::path&) {
         testing::writeFile(lock, "");
         testing::giveToNobody(lock);
       }},
  };
  for (const Case& c : cases) {
    TemporaryDirectory support;
    const OfflineFiles store(support.path());
    // A first run creates the identity's folders. The proper lock file is then removed to free its
    // name for the planted one.
    store.locked(kIdentity, [] {});
    const fs::path lock = store.identityFolder(kIdentity) / "store.lock";
    fs::remove(lock);
    c.plant(lock, support / "elsewhere");
    // symlink_status looks at the link and not its target, so the comparison below notices if the
    // refused object was followed or replaced.
    const auto before = fs::symlink_status(lock).type();
    bool ran = false;
    EXPECT_EQ(outcomeOf([&] { store.locked(kIdentity, [&] { ran = true; }); }), errnoText(EACCES))
        << c.what;
    EXPECT_FALSE(ran) << c.what;
    EXPECT_EQ(fs::symlink_status(lock).type(), before) << c.what;
  }
}

TEST(OfflineStoreLockTest, ProcessesAndThreadsNeverOverlapTheirBodies) {
  TemporaryDirectory support;
  const OfflineFiles store(support.path());
  const fs::path inside = support / "inside";
  // Each body claims a marker file exclusively; a second body inside at the same time could not.
  const auto contend = [&] {
    for (int round = 0; round < 200; ++round) {
      const bool alone = store.locked(kIdentity, [&] {
        // O_EXCL makes the open fail when the marker exists, which happens only if another body is
        // between its open and its unlink. The yield below gives the other contenders a chance to
        // run in just that gap.
        UniqueFd marker(::open(inside.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600));
        if (!marker.valid()) return false;
        ::sched_yield();
        return ::unlink(inside.c_str()) == 0;
      });
      if (!alone) return 1;
    }
    return 0;
  };
  // Both children are started before the thread, while the test has not yet added a thread of its
  // own. With the thread and the call below, four contenders run 200 rounds each, 800 bodies in
  // all.
  ChildProcess first(contend);
  ChildProcess second(contend);
  // Starts at -1 so that a thread that never finished its work cannot pass for a success. It is
  // read only after the join.
  int threadResult = -1;
  std::jthread thread([&] { threadResult = contend(); });
  EXPECT_EQ(contend(), 0);
  thread.join();
  EXPECT_EQ(threadResult, 0);
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(second.wait(), 0);
}

TEST(OfflineStoreLockTest, AHolderInAnotherProcessMakesTheSameIdentityWaitButNoOther) {
  TemporaryDirectory support;
  const OfflineFiles store(support.path());
  PipeSignal held;
  PipeSignal release;
  ChildProcess holder([&] {
    store.locked(kIdentity, [&] {
      held.notify();
      // The limit keeps the child from holding the lock forever if the test stops before it
      // signals.
      release.wait(60);
    });
    return 0;
  });
  ASSERT_TRUE(held.wait());
  // Another identity's lock is free at once.
  EXPECT_EQ(store.locked(kOtherIdentity, [] { return 7; }), 7);
  // Shows that the holder still had its lock when the other identity went through, so that success
  // was not a matter of timing.
  EXPECT_FALSE(FileLock::tryLock(FileLock::open(store.identityFolder(kIdentity) / "store.lock")));
  // The signal must come before the next call, which waits for a holder that is itself waiting for
  // this signal.
  release.notify();
  // Waits for the holder, then runs.
  EXPECT_EQ(store.locked(kIdentity, [] { return 8; }), 8);
  EXPECT_EQ(holder.wait(), 0);
}

}  // namespace
}  // namespace kessa
