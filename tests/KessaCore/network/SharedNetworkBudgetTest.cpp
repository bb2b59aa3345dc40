// The network budget that processes share through lock files: request and upload slots across
// real processes, refusal of lock files that fail their checks, and one pacing record for all.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "KessaCore/network/SharedNetworkBudget.h"
#include "platform/Cancelled.h"
#include "platform/FileLock.h"
#include "platform/PrivateFiles.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/Failures.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/Files.h"
#include "tests/support/ManualClock.h"
#include "tests/support/SharedMemory.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using testing::ChildProcess;
using testing::errnoOf;
using testing::eventually;
using testing::ManualClock;
using testing::PipeSignal;
using testing::SharedMemory;
using testing::TemporaryDirectory;
namespace fs = std::filesystem;

constexpr std::int64_t kMiB = 1024 * 1024;

// Real time, with every sleep counted: shows that a caller keeps polling.
class CountingClock : public Clock {
 public:
  double wallSeconds() const override { return Clock::system().wallSeconds(); }
  double monotonicSeconds() const override { return Clock::system().monotonicSeconds(); }
  double uptimeSeconds() const override { return Clock::system().uptimeSeconds(); }
  void sleepFor(double seconds, std::stop_token token) const override {
    // Counted before the sleep begins, so a waiter that has just started its pause already shows.
    ++sleeps_;
    Clock::system().sleepFor(seconds, token);
  }
  int sleeps() const { return sleeps_; }

 private:
  // Mutable because sleepFor is const, atomic because the waiting thread counts while the test's
  // thread reads.
  mutable std::atomic<int> sleeps_ = 0;
};

fs::path controlOf(const TemporaryDirectory& support) { return support / "NetworkControl"; }

// Whether another holder has the lock file now (a fresh descriptor contends even in-process).
bool held(const fs::path& lockFile) {
  // A lock won by the probe is dropped again when the statement ends.
  return !FileLock::tryLock(FileLock::open(lockFile)).has_value();
}

std::vector<int> heldSlots(const TemporaryDirectory& support) {
  std::vector<int> slots;
  for (int slot = 0; slot < SharedNetworkBudget::kRequestSlots; ++slot) {
    if (held(controlOf(support) / ("request-" + std::to_string(slot) + ".lock"))) {
      slots.push_back(slot);
    }
  }
  return slots;
}

Json recordOf(const TemporaryDirectory& support) {
  std::string text = testing::readFile(controlOf(support) / "rates.lock");
  // The record has a fixed size: the JSON is padded with blanks, which the parser skips as
  // trailing whitespace.
  EXPECT_EQ(text.size(), SharedNetworkBudget::kRatesFileBytes);
  return json::parse(text);
}

// Both values are uptimes in seconds up to which that direction is already booked; 0 means nothing
// is booked.
void writeRecord(const TemporaryDirectory& support, double download, double upload) {
  // Made through PrivateFiles because the budget refuses a control folder that is open to others.
  PrivateFiles().folder(controlOf(support));
  std::string text = json::write(Json{{"download", download}, {"upload", upload}});
  text.resize(SharedNetworkBudget::kRatesFileBytes, ' ');
  testing::writeFile(controlOf(support) / "rates.lock", text);
}

void writePolicy(const TemporaryDirectory& support, NetworkPolicy policy) {
  PrivateFiles().writeJson(policy, support / "network-policy.json",
                           PrivateFiles::Durability::durable);
}

TEST(SharedNetworkBudgetTest, NeverMoreThanFourRequestsAcrossProcesses) {
  TemporaryDirectory support;
  struct Shared {
    std::atomic<int> holding = 0;
    std::atomic<int> peak = 0;
    std::atomic<int> done = 0;
    std::atomic<bool> letGo = false;
  };
  // Both children count in the same memory; ordinary variables would be copied at the fork and
  // stay separate.
  SharedMemory<Shared> shared;
  auto body = [&] {
    SharedNetworkBudget budget(support.path());
    // Declared after the budget, so the threads are joined before the budget they use is
    // destroyed.
    std::vector<std::jthread> requests;
    // Three requests in each of two children make six for four slots, so two have to wait.
    for (int i = 0; i < 3; ++i) {
      requests.emplace_back([&] {
        auto permit = budget.acquire(false, {});
        const int now = ++shared->holding;
        int peak = shared->peak;
        // Raises the shared peak without a lock: a failed exchange reloads `peak`, and the loop
        // ends once the stored value is at least `now`.
        while (now > peak && !shared->peak.compare_exchange_weak(peak, now)) {
        }
        // A child cannot report a failure: one never let go is missing from `done`.
        const bool letGo = eventually([&] { return shared->letGo.load(); });
        // Lowered before the release. In the other order a successor could take the slot and count
        // itself first, and the peak would show five with only four permits out.
        --shared->holding;
        permit->release();
        if (letGo) ++shared->done;
      });
    }
    return 0;
  };
  ChildProcess first(body);
  ChildProcess second(body);
  ASSERT_TRUE(eventually([&] { return shared->holding == 4; }));
  EXPECT_EQ(heldSlots(support), (std::vector<int>{0, 1, 2, 3}));
  shared->letGo = true;
  // All six finish, so the two that waited were admitted once slots came free.
  ASSERT_TRUE(eventually([&] { return shared->done == 6; }));
  EXPECT_EQ(shared->peak, 4);
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(second.wait(), 0);
  EXPECT_TRUE(heldSlots(support).empty());
}

TEST(SharedNetworkBudgetTest, AKilledHolderFreesItsSlotsAtOnce) {
  TemporaryDirectory support;
  PipeSignal holding;
  ChildProcess holder([&] {
    SharedNetworkBudget budget(support.path());
    std::vector<std::unique_ptr<SharedNetworkBudget::Permit>> permits;
    // Permits are kept in the vector, as destroying one would free its slot before the kill.
    for (int i = 0; i < 4; ++i) permits.push_back(budget.acquire(false, {}));
    holding.notify();
    ::pause();
    return 0;
  });
  ASSERT_TRUE(holding.wait());
  EXPECT_EQ(heldSlots(support).size(), 4u);
  holder.kill(SIGKILL);
  // Once the process is gone its descriptors are closed, and the locks with them; no clean-up by
  // the holder is needed.
  holder.wait();
  EXPECT_TRUE(heldSlots(support).empty());
  // The budget is a temporary that ends with this statement; the permit outlives it and keeps slot
  // 0.
  auto permit = SharedNetworkBudget(support.path()).acquire(false, {});
  EXPECT_EQ(heldSlots(support), std::vector<int>{0});
  permit->release();
  // A second release of the same permit does nothing.
  permit->release();
  EXPECT_TRUE(heldSlots(support).empty());
}

TEST(SharedNetworkBudgetTest, ASlotFileFailingItsChecksFailsTheRequest) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, since the lambdas capture nothing.
    void (*spoil)(const fs::path& slot);
    int expected;
  } cases[] = {
      {"open to others", [](const fs::path& slot) { ::chmod(slot.c_str(), 0644); }, EACCES},
      {"second link",
       [](const fs::path& slot) { fs::create_hard_link(slot, slot.string() + ".2"); }, EACCES},
      {"foreign owner", [](const fs::path& slot) { testing::giveToNobody(slot); }, EACCES},
      {"symbolic link",
       [](const fs::path& slot) {
         // The target is an ordinary empty file, so it is the link that is refused, and with ELOOP
         // where the other cases give EACCES.
         fs::remove(slot);
         testing::writeFile(slot.string() + ".target", "");
         fs::create_symlink(slot.string() + ".target", slot);
       },
       ELOOP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory support;
    SharedNetworkBudget budget(support.path());
    // One request at a time creates request-0.lock alone; request-1.lock must not exist yet for
    // the last check to mean anything.
    budget.acquire(false, {})->release();
    c.spoil(controlOf(support) / "request-0.lock");
    // Refused outright: slot 1 is never even tried.
    EXPECT_EQ(errnoOf([&] { budget.acquire(false, {}); }), c.expected);
    EXPECT_FALSE(fs::exists(controlOf(support) / "request-1.lock"));
  }
}

TEST(SharedNetworkBudgetTest, AnUploadWaitsForSlotThreeEvenWithLowerSlotsFree) {
  TemporaryDirectory support;
  SharedNetworkBudget budget(support.path());
  std::vector<std::unique_ptr<SharedNetworkBudget::Permit>> reads;
  for (int i = 0; i < 4; ++i) reads.push_back(budget.acquire(false, {}));
  // Frees slots 0 to 2 and keeps 3, the one slot an upload may take.
  for (int i = 0; i < 3; ++i) reads[i]->release();
  ASSERT_EQ(heldSlots(support), std::vector<int>{3});

  CountingClock clock;
  std::atomic<bool> cancelled = false;
  std::jthread upload([&](std::stop_token token) {
    try {
      SharedNetworkBudget(support.path(), clock).acquire(true, token);
    } catch (const Cancelled&) {
      cancelled = true;
    }
  });
  // Three sleeps show that the upload keeps polling although three lower slots are free.
  ASSERT_TRUE(eventually([&] { return clock.sleeps() >= 3; }));
  upload.request_stop();
  // The stop must end the polling with Cancelled, before slot 3 is freed for the next upload.
  ASSERT_TRUE(eventually([&] { return cancelled.load(); }));

  reads[3]->release();
  auto permit = budget.acquire(true, {});
  EXPECT_EQ(heldSlots(support), std::vector<int>{3});
  // An upload holds two locks at once: its request slot and the upload lock.
  EXPECT_TRUE(held(controlOf(support) / "upload.lock"));
}

TEST(SharedNetworkBudgetTest, ASecondUploadInAnotherProcessWaitsForTheUploadLock) {
  TemporaryDirectory support;
  PipeSignal uploading;
  ChildProcess other([&] {
    // The permit lives until the kill, and with it both upload.lock and slot 3.
    auto permit = SharedNetworkBudget(support.path()).acquire(true, {});
    uploading.notify();
    ::pause();
    return 0;
  });
  ASSERT_TRUE(uploading.wait());
  CountingClock clock;
  SharedNetworkBudget budget(support.path(), clock);
  // A read gets through while the other process uploads; the wait below concerns uploads alone.
  auto read = budget.acquire(false, {});
  std::atomic<bool> admitted = false;
  std::jthread upload([&] {
    auto permit = budget.acquire(true, {});
    admitted = true;
  });
  ASSERT_TRUE(eventually([&] { return clock.sleeps() >= 3; }));
  EXPECT_FALSE(admitted);
  // The dead process's locks go together, so the polling upload finds both free on a later pass.
  other.kill(SIGKILL);
  other.wait();
  EXPECT_TRUE(eventually([&] { return admitted.load(); }));
}

TEST(SharedNetworkBudgetTest, ADownloadPacedInOneProcessMakesAnotherWait) {
  TemporaryDirectory support;
  writePolicy(support, NetworkPolicy::lowImpact);
  // Both processes read the same uptime: each starts its own manual clock at the same moment.
  ChildProcess first([&] {
    ManualClock clock;
    // At the low-impact rate of 1 MiB/s this books 2 s. Nothing was booked before, so the call
    // itself does not sleep: a transfer's time is paid by whoever comes next. The exit code
    // reports that.
    SharedNetworkBudget(support.path(), clock).wait(2 * kMiB, false, std::nullopt, {});
    return clock.sleptSeconds() == 0 ? 0 : 1;
  });
  ASSERT_EQ(first.wait(), 0);
  ManualClock clock;
  const double start = clock.uptimeSeconds();
  Json record = recordOf(support);
  // The booking ends 2 s after the start, and the upload side is untouched.
  EXPECT_DOUBLE_EQ(record["download"].get<double>(), start + 2);
  EXPECT_DOUBLE_EQ(record["upload"].get<double>(), 0);

  // Sleeps the 2 s booked by the other process, then adds 1 s of its own, which moves the end from
  // start + 2 to start + 3.
  SharedNetworkBudget(support.path(), clock).wait(kMiB, false, std::nullopt, {});
  EXPECT_NEAR(clock.sleptSeconds(), 2, 1e-9);
  EXPECT_NEAR(recordOf(support)["download"].get<double>(), start + 3, 1e-9);
}

TEST(SharedNetworkBudgetTest, SwitchingToBalancedFreesAPacedWaiterAtItsNextPass) {
  TemporaryDirectory support;
  writePolicy(support, NetworkPolicy::lowImpact);
  // Time stands still for the waiter, so only the policy switch can let it go.
  class FrozenClock : public ManualClock {
   public:
    explicit FrozenClock(PipeSignal& waiting) : waiting_(waiting) {}
    void sleepFor(double, std::stop_token token) const override {
      Cancelled::check(token);
      // Notifies on the first pass alone: by then the waiter is in its pacing loop, so the policy
      // switch comes during the wait and not before it.
      if (++passes_ == 1) waiting_.notify();
      // A short real pause keeps the loop from spinning while its own time stands still.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

   private:
    PipeSignal& waiting_;
    mutable int passes_ = 0;
  };
  PipeSignal waiting;
  PipeSignal done;
  // A fresh ManualClock gives the uptime the waiter's clock also starts from, so the booking lies
  // 30 s ahead of it.
  writeRecord(support, ManualClock().uptimeSeconds() + 30, 0);
  ChildProcess waiter([&] {
    FrozenClock clock(waiting);
    SharedNetworkBudget(support.path(), clock).wait(kMiB, false, std::nullopt, {});
    done.notify();
    return 0;
  });
  ASSERT_TRUE(waiting.wait());
  // The waiter has to read the policy again on each pass to notice this; a policy read once would
  // leave it waiting for good.
  writePolicy(support, NetworkPolicy::balanced);
  ASSERT_TRUE(done.wait(30));
  EXPECT_EQ(waiter.wait(), 0);
  // Under balanced the direction's booking is cleared, not left at 30 s ahead.
  EXPECT_EQ(recordOf(support)["download"].get<double>(), 0);
}

TEST(SharedNetworkBudgetTest, TheConnectionPolicyIsTheFallback) {
  TemporaryDirectory support;
  TemporaryDirectory drive;
  PrivateFiles().writeJson(NetworkPolicy(NetworkPolicy::lowImpact), drive / "network-policy.json",
                           PrivateFiles::Durability::durable);
  ManualClock clock;
  SharedNetworkBudget budget(support.path(), clock);
  // The support folder has no policy file yet, so the drive's low impact applies. The first call
  // books 1 s without sleeping, the second sleeps that second.
  budget.wait(kMiB, false, drive / "network-policy.json", {});
  budget.wait(kMiB, false, drive / "network-policy.json", {});
  EXPECT_NEAR(clock.sleptSeconds(), 1, 1e-9);
  // The support folder's own file, when present, wins.
  writePolicy(support, NetworkPolicy::balanced);
  // A second is still booked from the call before, yet balanced does not wait for it, so the total
  // slept stays at 1.
  budget.wait(kMiB, false, drive / "network-policy.json", {});
  EXPECT_NEAR(clock.sleptSeconds(), 1, 1e-9);
}

TEST(SharedNetworkBudgetTest, ARecordFromBeforeARestartIsIgnored) {
  TemporaryDirectory support;
  writePolicy(support, NetworkPolicy::lowImpact);
  ManualClock clock;
  // Uptime starts again at boot, so an older record can lie far ahead of it. Honouring this one
  // would mean a wait of more than eleven days.
  writeRecord(support, clock.uptimeSeconds() + 1'000'000, 7);
  SharedNetworkBudget(support.path(), clock).wait(kMiB, false, std::nullopt, {});
  EXPECT_EQ(clock.sleptSeconds(), 0);
  Json record = recordOf(support);
  // The booking starts from the present: 1 MiB at 1 MiB/s ends 1 s later.
  EXPECT_DOUBLE_EQ(record["download"].get<double>(), clock.uptimeSeconds() + 1);
  // The other direction's value is plausible and is carried over unchanged.
  EXPECT_DOUBLE_EQ(record["upload"].get<double>(), 7);
}

TEST(SharedNetworkBudgetTest, AnUndecodableRecordCountsAsZeros) {
  TemporaryDirectory support;
  writePolicy(support, NetworkPolicy::lowImpact);
  PrivateFiles().folder(controlOf(support));
  // Cut off before the closing brace, and without the usual padding.
  testing::writeFile(controlOf(support) / "rates.lock", "{\"download\": 5");
  ManualClock clock;
  // Uploads have their own low-impact rate, 256 KiB/s, so this amount books exactly 1 s.
  SharedNetworkBudget(support.path(), clock).wait(256 * 1024, true, std::nullopt, {});
  EXPECT_EQ(clock.sleptSeconds(), 0);
  Json record = recordOf(support);
  EXPECT_DOUBLE_EQ(record["upload"].get<double>(), clock.uptimeSeconds() + 1);
  // The 5 that can be read in the broken text is not salvaged.
  EXPECT_DOUBLE_EQ(record["download"].get<double>(), 0);
}

// A pacing record the disk fails to read or write fails the wait with the disk's own error and
// stays as it was; once the disk is well, the next wait takes its window.
TEST(SharedNetworkBudgetTest, ARecordTheDiskFailsFailsTheWaitWithTheDisksError) {
  using Call = testing::FaultInjectingFileSystem::Call;
  const struct {
    Call call;
    int error;
  } faults[] = {{Call::read, EIO}, {Call::write, ENOSPC}};
  for (const auto& fault : faults) {
    SCOPED_TRACE(static_cast<int>(fault.call));
    TemporaryDirectory support;
    // Balanced (no policy file read): the record's read and write are the only ones.
    writeRecord(support, 5, 7);
    ManualClock clock;
    testing::FaultInjectingFileSystem files;
    const SharedNetworkBudget budget(support.path(), clock, files);
    // Armed after the record is written, through a file system that only this budget uses, so the
    // fault cannot hit the test's own writes.
    files.arm(fault.call, 1, fault.error);
    EXPECT_EQ(errnoOf([&] { budget.wait(kMiB, false, std::nullopt, {}); }), fault.error);
    EXPECT_TRUE(files.fired());
    // Still the old booking: a failed wait must not leave a half-changed record.
    EXPECT_DOUBLE_EQ(recordOf(support)["download"].get<double>(), 5);
    files.disarm();
    budget.wait(kMiB, false, std::nullopt, {});
    const Json record = recordOf(support);
    // A balanced wait clears its own direction to 0 and keeps the upload value of 7.
    EXPECT_DOUBLE_EQ(record["download"].get<double>(), 0);
    EXPECT_DOUBLE_EQ(record["upload"].get<double>(), 7);
    EXPECT_EQ(clock.sleptSeconds(), 0);
  }
}

TEST(SharedNetworkBudgetTest, NothingToPaceTouchesNoFile) {
  TemporaryDirectory support;
  SharedNetworkBudget budget(support.path());
  // Zero and negative byte counts return before the control folder is created.
  budget.wait(0, false, std::nullopt, {});
  budget.wait(-1, true, std::nullopt, {});
  EXPECT_FALSE(fs::exists(controlOf(support)));
}

TEST(SharedNetworkBudgetTest, StoppedCallersAreRefused) {
  TemporaryDirectory support;
  SharedNetworkBudget budget(support.path());
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(budget.acquire(false, stop.get_token()), Cancelled);
  // Even with nothing to pace a stopped caller gets Cancelled, so the stop is checked before the
  // early return for zero bytes.
  EXPECT_THROW(budget.wait(0, false, std::nullopt, stop.get_token()), Cancelled);
  EXPECT_THROW(budget.wait(kMiB, false, std::nullopt, stop.get_token()), Cancelled);
  EXPECT_TRUE(heldSlots(support).empty());
}

TEST(SharedNetworkBudgetTest, AFolderOpenToOthersIsRefused) {
  TemporaryDirectory support;
  // The folder exists before the budget does, so the budget has to check what it finds and not
  // rely on having made it. Acquiring and pacing both refuse it.
  fs::create_directory(controlOf(support));
  ::chmod(controlOf(support).c_str(), 0755);
  EXPECT_EQ(errnoOf([&] { SharedNetworkBudget(support.path()).acquire(false, {}); }), EACCES);
  EXPECT_EQ(errnoOf([&] { SharedNetworkBudget(support.path()).wait(1, false, std::nullopt, {}); }),
            EACCES);
}

}  // namespace
}  // namespace kessa
