// The memory budget that processes share in 1 MiB slabs: slabs follow the bytes in use, two real
// processes split the 64 slabs, pressure notices refuse reservations and tell observers once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "KessaCore/caches/ManagedCacheStore.h"
#include "KessaCore/network/SharedMemoryBudget.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Files.h"
#include "tests/support/ManualMemoryPressure.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using testing::ChildProcess;
using testing::ManualMemoryPressure;
using testing::PipeSignal;
using testing::TemporaryDirectory;
namespace fs = std::filesystem;
using Level = MemoryPressureSource::Level;

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * 1024;

// The slabs some descriptor holds now, seen through fresh descriptors.
std::vector<int> heldSlabs(const fs::path& support) {
  std::vector<int> held;
  for (int slab = 0; slab < SharedMemoryBudget::kSlabCount; ++slab) {
    const auto file = support / "MemoryControl" / ("slab-" + std::to_string(slab) + ".lock");
    // A missing file counts as a free slab. When tryLock succeeds, its result is a temporary that
    // ends with this expression, so the probe does not keep the slab.
    if (fs::exists(file) && !FileLock::tryLock(FileLock::open(file))) held.push_back(slab);
  }
  return held;
}

// Both ends are included: range(0, 63) gives 64 numbers.
std::vector<int> range(int first, int last) {
  std::vector<int> numbers;
  for (int n = first; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

class SharedMemoryBudgetTest : public ::testing::Test {
 protected:
  // Each call makes a separate budget over the same folder, unlike shared(), which hands out the
  // live one.
  std::shared_ptr<SharedMemoryBudget> makeBudget() {
    return SharedMemoryBudget::create(support_.path(), pressure_.source());
  }

  TemporaryDirectory support_;
  ManualMemoryPressure pressure_;
};

TEST_F(SharedMemoryBudgetTest, ReservationsOutsideOneByteToTheLimitGiveNothing) {
  auto budget = makeBudget();
  EXPECT_FALSE(budget->reserve(0));
  EXPECT_FALSE(budget->reserve(-1));
  EXPECT_FALSE(budget->reserve(SharedMemoryBudget::kLimit + 1));
  // The three refusals come before any file work, so not even the control folder exists.
  EXPECT_FALSE(fs::exists(budget->control()));
  {
    auto all = budget->reserve(SharedMemoryBudget::kLimit);
    ASSERT_TRUE(all);
    // The limit takes all 64 slabs of 1 MiB, which leaves nothing for the single byte asked for
    // next.
    EXPECT_EQ(heldSlabs(support_.path()), range(0, 63));
    EXPECT_FALSE(budget->reserve(1));
  }
  // Ending the lease frees the locks but leaves the lock files in place, so their modes can still
  // be read.
  EXPECT_TRUE(heldSlabs(support_.path()).empty());
  EXPECT_EQ(testing::modeOf(budget->control()), 0700u);
  EXPECT_EQ(testing::modeOf(budget->control() / "slab-0.lock"), 0600u);
}

TEST_F(SharedMemoryBudgetTest, SlabsFollowTheBytesInUse) {
  auto budget = makeBudget();
  auto first = budget->reserve(600 * kKiB);
  EXPECT_EQ(heldSlabs(support_.path()), std::vector<int>{0});
  // Together the leases use 1200 KiB, more than one slab of 1024 KiB, so a second is taken.
  auto second = budget->reserve(600 * kKiB);
  EXPECT_EQ(heldSlabs(support_.path()), (std::vector<int>{0, 1}));
  // The highest slab goes first.
  first.reset();
  // The 600 KiB still leased fit into one slab. Slab 0 stays although the first lease is the one
  // that ended: slabs follow the total, not a particular lease.
  EXPECT_EQ(heldSlabs(support_.path()), std::vector<int>{0});
  second.reset();
  EXPECT_TRUE(heldSlabs(support_.path()).empty());
}

TEST_F(SharedMemoryBudgetTest, TwoProcessesShareTheSlabs) {
  PipeSignal leased;
  ChildProcess other([&] {
    auto lease = makeBudget()->reserve(40 * kMiB);
    if (!lease) return 1;
    // Sent while the lease is held; the pause that follows keeps it in scope until the child is
    // killed.
    leased.notify();
    ::pause();
    return 0;
  });
  ASSERT_TRUE(leased.wait());
  EXPECT_EQ(heldSlabs(support_.path()), range(0, 39));

  auto budget = makeBudget();
  // 40 of the 64 slabs are taken, so 24 are left: 30 MiB cannot fit, while the 20 MiB asked for
  // below can.
  EXPECT_FALSE(budget->reserve(30 * kMiB));
  // Every slab the refused call took is free again.
  EXPECT_EQ(heldSlabs(support_.path()), range(0, 39));
  auto lease = budget->reserve(20 * kMiB);
  ASSERT_TRUE(lease);
  EXPECT_EQ(heldSlabs(support_.path()), range(0, 59));

  // SIGKILL runs no destructors, so the slabs come free because the kernel closes the dead
  // process's descriptors. Waiting for its end first keeps the check below from running too early.
  other.kill(SIGKILL);
  other.wait();
  EXPECT_EQ(heldSlabs(support_.path()), range(40, 59));
}

TEST_F(SharedMemoryBudgetTest, PressureRefusesAndTellsEachObserverOncePerOnset) {
  auto budget = makeBudget();
  int first = 0;
  int second = 0;
  auto observeFirst = budget->observePressure([&] { ++first; });
  auto observeSecond = budget->observePressure([&] { ++second; });
  auto kept = budget->reserve(kMiB);
  ASSERT_TRUE(kept);

  pressure_.post(Level::warning);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  EXPECT_FALSE(budget->reserve(1));
  // Going from warning to critical without a normal between them is the same onset, so nobody is
  // told again.
  pressure_.post(Level::critical);
  EXPECT_EQ(first, 1);

  pressure_.post(Level::normal);
  // Normal lifts the refusal without calling the observers, and arms them for the next onset.
  EXPECT_TRUE(budget->reserve(1));
  EXPECT_EQ(first, 1);

  pressure_.post(Level::critical);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 2);
  // Leases given before stay valid.
  EXPECT_EQ(kept->bytes(), kMiB);
}

TEST_F(SharedMemoryBudgetTest, ObserversAreCalledWithoutTheLockAndCanLeave) {
  auto budget = makeBudget();
  bool refusedInside = false;
  // The observer reserves from the budget that is calling it. If the budget held a non-recursive
  // lock during the call, this would deadlock.
  auto calling = budget->observePressure([&] { refusedInside = !budget->reserve(1); });
  int gone = 0;
  {
    // Destroying the observation at the end of this block is what unsubscribes it, before the
    // notice is posted.
    auto leaving = budget->observePressure([&] { ++gone; });
  }
  pressure_.post(Level::warning);
  EXPECT_TRUE(refusedInside);
  EXPECT_EQ(gone, 0);
}

TEST_F(SharedMemoryBudgetTest, ObservingDuringPressureCallsAtOnce) {
  auto budget = makeBudget();
  pressure_.post(Level::warning);
  int calls = 0;
  // An observer that registers after the onset would otherwise miss it, so it is called during
  // registration.
  auto observation = budget->observePressure([&] { ++calls; });
  EXPECT_EQ(calls, 1);
}

TEST_F(SharedMemoryBudgetTest, ASlabFileFailingItsChecksRefusesEveryNewSlab) {
  auto budget = makeBudget();
  // Reserving and letting go creates slab-0.lock, whose mode can then be widened.
  budget->reserve(1).reset();
  ::chmod((budget->control() / "slab-0.lock").c_str(), 0644);
  EXPECT_FALSE(budget->reserve(1));
  // The budget does not step over the bad file to the other slabs, and after the refusal it holds
  // none.
  EXPECT_FALSE(budget->reserve(10 * kMiB));
  EXPECT_TRUE(heldSlabs(support_.path()).empty());
}

TEST_F(SharedMemoryBudgetTest, AFolderOpenToOthersRefuses) {
  fs::create_directory(support_ / "MemoryControl");
  ::chmod((support_ / "MemoryControl").c_str(), 0755);
  EXPECT_FALSE(makeBudget()->reserve(1));
}

TEST_F(SharedMemoryBudgetTest, SharedGivesOneLiveBudgetPerFolder) {
  fs::create_directory(support_ / "real");
  fs::create_directory_symlink(support_ / "real", support_ / "link");
  auto direct = SharedMemoryBudget::shared(support_ / "real");
  auto throughLink = SharedMemoryBudget::shared(support_ / "link");
  // Both paths name one folder, so the registry must resolve links before it compares them;
  // otherwise one process would run two budgets for the same folder.
  EXPECT_EQ(direct.get(), throughLink.get());
  EXPECT_EQ(direct->control(), fs::canonical(support_ / "real") / "MemoryControl");
  EXPECT_NE(SharedMemoryBudget::shared(support_ / "other").get(), direct.get());

  // A lease keeps its budget alive; the registry alone does not.
  auto lease = direct->reserve(kMiB);
  // From here the lease is the one owner left, and its slab must stay locked until it is reset.
  direct.reset();
  throughLink.reset();
  EXPECT_EQ(heldSlabs(support_ / "real"), std::vector<int>{0});
  lease.reset();
  EXPECT_TRUE(heldSlabs(support_ / "real").empty());
}

}  // namespace
}  // namespace kessa
