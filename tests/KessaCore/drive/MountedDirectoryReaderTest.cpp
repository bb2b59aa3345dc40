// Bounded refreshes of mounted folders over a read that blocks until the test lets it go. The
// reader's time-out is 1 second here instead of 10, with every other time scaled alike, so the
// cases keep their proportions and stay quick.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <system_error>

#include "KessaCore/drive/MountedDirectoryReader.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/Cancelled.h"
#include "tests/support/Eventually.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

constexpr double kTimeout = 1.0;

// A folder read that blocks until released, counting reads per folder.
class BlockingRead {
 public:
  ~BlockingRead() {
    release();
    // The reads run on threads of their own; each must have returned before the test ends.
    EXPECT_TRUE(testing::eventually([this] { return running() == 0; }, 10));
  }

  MountedDirectoryReader::Enumerate action() {
    return [this](const std::filesystem::path& folder) {
      std::unique_lock lock(mutex_);
      ++reads_[folder];
      ++running_;
      released_.wait(lock, [this] { return open_; });
      --running_;
      if (folder.filename() == "missing") {
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory));
      }
    };
  }
  void release() {
    std::lock_guard lock(mutex_);
    open_ = true;
    released_.notify_all();
  }
  int reads(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    return reads_[folder];
  }
  int running() {
    std::lock_guard lock(mutex_);
    return running_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool open_ = false;
  std::map<std::filesystem::path, int> reads_;
  int running_ = 0;
};

// The status of the KessaFailure a refresh threw (0 for success) and how long it took.
struct Outcome {
  std::int64_t status = 0;
  double seconds = 0;
};

Outcome timedRefresh(MountedDirectoryReader& reader, const std::filesystem::path& folder,
                     std::stop_token token = {}) {
  const auto began = std::chrono::steady_clock::now();
  Outcome outcome;
  try {
    reader.refresh(folder, token);
  } catch (const KessaFailure& failure) {
    outcome.status = failure.status();
  }
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  return outcome;
}

TEST(MountedDirectoryReaderTest, FourHungReadsTimeOutAndAFifthFolderIsRefusedAtOnce) {
  BlockingRead hung;
  MountedDirectoryReader reader(hung.action(), kTimeout);
  std::vector<std::future<Outcome>> first;
  for (const char* name : {"/m/a", "/m/b", "/m/c", "/m/d"}) {
    first.push_back(
        std::async(std::launch::async, [&, name] { return timedRefresh(reader, name); }));
  }
  ASSERT_TRUE(testing::eventually([&] { return hung.running() == 4; }, 10));

  const Outcome fifth = timedRefresh(reader, "/m/e");
  EXPECT_EQ(fifth.status, KessaFailure::kUnavailable);
  EXPECT_LT(fifth.seconds, 0.5);
  for (auto& waiter : first) {
    const Outcome outcome = waiter.get();
    EXPECT_EQ(outcome.status, KessaFailure::kTimedOut);
    EXPECT_GE(outcome.seconds, kTimeout - 0.05);
    EXPECT_LT(outcome.seconds, kTimeout + 2);
  }

  // The hung reads keep their places: another folder is still refused, and one of the four
  // joins its hung read instead of starting another.
  EXPECT_EQ(timedRefresh(reader, "/m/f").status, KessaFailure::kUnavailable);
  const Outcome again = timedRefresh(reader, "/m/a");
  EXPECT_EQ(again.status, KessaFailure::kTimedOut);
  EXPECT_GE(again.seconds, kTimeout - 0.05);
  EXPECT_EQ(hung.reads("/m/a"), 1);

  hung.release();
  ASSERT_TRUE(testing::eventually([&] { return hung.running() == 0; }, 10));
  EXPECT_TRUE(testing::eventually([&] { return timedRefresh(reader, "/m/f").status == 0; }, 10));
}

TEST(MountedDirectoryReaderTest, ALaterCallerJoinsTheRunningReadWithItsOwnTimeOut) {
  // A read held until the first caller has timed out; the later caller comes half a time-out
  // after it, so the read ends with half a time-out to spare before the later caller's own.
  constexpr double kLong = 4 * kTimeout;
  BlockingRead slow;
  MountedDirectoryReader reader(slow.action(), kLong);
  auto early = std::async(std::launch::async, [&] { return timedRefresh(reader, "/m/a"); });
  ASSERT_TRUE(testing::eventually([&] { return slow.running() == 1; }, 10));
  std::this_thread::sleep_for(std::chrono::duration<double>(0.5 * kLong));
  auto late = std::async(std::launch::async, [&] { return timedRefresh(reader, "/m/a"); });
  const Outcome first = early.get();
  slow.release();

  EXPECT_EQ(first.status, KessaFailure::kTimedOut);
  EXPECT_GE(first.seconds, kLong - 0.05);
  EXPECT_EQ(late.get().status, 0);
  EXPECT_EQ(slow.reads("/m/a"), 1);
}

TEST(MountedDirectoryReaderTest, AFailedReadGivesEveryWaiterItsErrorAndTheNextRefreshReadsAgain) {
  BlockingRead failing;
  MountedDirectoryReader reader(failing.action(), kTimeout);
  const auto refreshError = [&] {
    try {
      reader.refresh("/m/missing", {});
    } catch (const std::system_error& error) {
      return error.code();
    }
    return std::error_code();
  };
  auto one = std::async(std::launch::async, refreshError);
  ASSERT_TRUE(testing::eventually([&] { return failing.running() == 1; }, 10));
  auto two = std::async(std::launch::async, refreshError);
  ASSERT_TRUE(testing::eventually([&] { return reader.waiting("/m/missing") == 2; }, 10));
  failing.release();
  EXPECT_EQ(one.get(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(two.get(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(failing.reads("/m/missing"), 1);

  EXPECT_EQ(refreshError(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(failing.reads("/m/missing"), 2);
}

TEST(MountedDirectoryReaderTest, AStoppedCallerEndsAtOnceWhileTheReadAndItsOtherWaitersGoOn) {
  BlockingRead held;
  MountedDirectoryReader reader(held.action(), 10 * kTimeout);
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_THROW(reader.refresh("/m/a", stopped.get_token()), Cancelled);
  EXPECT_EQ(held.reads("/m/a"), 0);  // nothing was registered

  std::stop_source stop;
  auto cancelled = std::async(std::launch::async, [&] {
    try {
      reader.refresh("/m/a", stop.get_token());
    } catch (const Cancelled&) {
      return true;
    }
    return false;
  });
  auto patient = std::async(std::launch::async, [&] { return timedRefresh(reader, "/m/a"); });
  ASSERT_TRUE(testing::eventually([&] { return reader.waiting("/m/a") == 2; }, 10));
  stop.request_stop();
  // The read stays held, so only the stop can end this caller; the limit is a hang's.
  EXPECT_EQ(cancelled.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(cancelled.get());
  held.release();
  EXPECT_EQ(patient.get().status, 0);
  EXPECT_EQ(held.reads("/m/a"), 1);
}

TEST(MountedDirectoryReaderTest, TheDefaultReadListsARealFolder) {
  testing::TemporaryDirectory folder;
  MountedDirectoryReader reader;
  EXPECT_NO_THROW(reader.refresh(folder.path(), {}));
  EXPECT_THROW(reader.refresh(folder / "absent", {}), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace kessa
