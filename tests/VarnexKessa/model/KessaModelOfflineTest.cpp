// Offline copies over the service double with the real client's offline store: keeping files
// with a monotonic progress, the table, and the background refresh in path order with its
// failures joined into one issue and a stop at a refused session.
#include <gtest/gtest.h>

#include "tests/VarnexKessa/model/FileExportFixture.h"
#include "tests/support/BytePattern.h"

namespace varnex {
namespace {

using kessa::testing::Fault;
using kessa::testing::FaultPlan;

// Keeps, refreshes and removes offline copies through the one transfer slot, `fileExport`, on a
// model connected without mounts. The helpers start an operation, require the slot to be taken at
// once and run until it is free again. `seen_` collects the states the slot went through, so tests
// read progress and order from it and clear it between phases. Results are read from
// `offlineCopies` and the message or issue beside it.
class KessaModelOfflineTest : public testing::FileExportFixture {
 protected:
  void SetUp() override { connectWithoutMounting(); }
  kessa::FileEntry addFile(const std::string& drive, const std::string& path, std::size_t size) {
    return kessa::FileEntry::fromJson(service_->model().addFile(
        drive, path, kessa::testing::pattern(0, static_cast<std::int64_t>(size), 7)));
  }
  // An empty slot says that the operation ended, not that it succeeded, so callers check the
  // copies or the message themselves.
  void keep(const kessa::FileEntry& entry) {
    model_->keepOffline(entry);
    ASSERT_TRUE(model_->transfers.fileExport.get());
    ASSERT_TRUE(runUntil([&] { return !model_->transfers.fileExport.get(); }));
  }
  // `now` is handed to the model as the time to judge by; the test's clock does not move.
  void refreshAt(double now) {
    model_->updateOfflineCopiesIfNeeded(now);
    ASSERT_TRUE(model_->transfers.fileExport.get());
    ASSERT_TRUE(runUntil([&] { return !model_->transfers.fileExport.get(); }));
  }
  // The names the slot showed, each once in a row.
  std::vector<std::string> names() const {
    // Progress updates repeat a name, so neighbours that are equal count once: a, a, b gives a, b.
    // A name that returns after another one is listed again.
    std::vector<std::string> shown;
    for (const FileExportState& state : seen_) {
      if (shown.empty() || shown.back() != state.name) shown.push_back(state.name);
    }
    return shown;
  }
};

TEST_F(KessaModelOfflineTest, KeepsFilesWithAProgressThatNeverGoesBack) {
  const kessa::FileEntry big = addFile(driveIds_[0], "/big.bin", 9 << 20);
  keep(big);
  EXPECT_EQ(model_->transfers.fileExportMessage.get(), "big.bin is available offline.");
  // Without several states the loop below would compare nothing and pass; the 9 MiB file is there
  // to produce them.
  ASSERT_GT(seen_.size(), 2u);
  for (std::size_t i = 1; i < seen_.size(); ++i) {
    EXPECT_GE(seen_[i].completed, seen_[i - 1].completed);
    EXPECT_TRUE(seen_[i].offline);
  }
  ASSERT_EQ(model_->transfers.offlineCopies.get().size(), 1u);
  EXPECT_EQ(model_->transfers.offlineCopy(big)->entry.path, "/big.bin");
  // Found by path when the inode changed.
  kessa::FileEntry replaced = big;
  // The path still matches, so a file replaced on the service under the same path keeps its link
  // to the copy.
  replaced.inode = "other";
  EXPECT_TRUE(model_->transfers.offlineCopy(replaced));

  model_->removeOffline(big);
  ASSERT_TRUE(runUntil([&] { return model_->transfers.offlineCopies.get().empty(); }));
  EXPECT_EQ(model_->transfers.fileExportMessage.get(),
            "Offline copy removed. Cloud files and pending changes were kept.");
}

TEST_F(KessaModelOfflineTest, TheRefreshGoesInPathOrderAndStopsAtARefusal) {
  // Neither the order of keeping (b, a, c) nor a grouping by drive (a and c share one, b is on the
  // other) gives a, b, c, so the expected order can only come from the paths.
  keep(addFile(driveIds_[1], "/b", 100));
  keep(addFile(driveIds_[0], "/a", 100));
  keep(addFile(driveIds_[0], "/c", 100));
  ASSERT_EQ(model_->transfers.offlineCopies.get().size(), 3u);
  seen_.clear();
  refreshAt(clock_.wallSeconds());
  EXPECT_EQ(names(), (std::vector<std::string>{"Checking offline files", "a", "b", "c"}));
  EXPECT_EQ(model_->transfers.offlineUpdateIssue.get(), std::nullopt);
  EXPECT_GE(model_->transfers.nextOfflineUpdate(), clock_.wallSeconds() + 60);
  // One second before the due time the call must leave the slot empty.
  model_->updateOfflineCopiesIfNeeded(model_->transfers.nextOfflineUpdate() - 1);
  EXPECT_FALSE(model_->transfers.fileExport.get());  // not due yet

  seen_.clear();
  // The faults are used up in order: a gets the 404, which is noted and passed over, and b gets
  // the 403, which ends the run, so c is never reached.
  service_->inject(FaultPlan::procedure("stat"), Fault::error(404, "No such item."));
  service_->inject(FaultPlan::procedure("stat"), Fault::error(403, "Not allowed."));
  refreshAt(model_->transfers.nextOfflineUpdate());
  EXPECT_EQ(names(), (std::vector<std::string>{"Checking offline files", "a", "b"}));
  EXPECT_EQ(model_->transfers.offlineUpdateIssue.get(),
            "Offline updates need attention. Previous copies were kept. a: No such item. \u00b7 b: "
            "Not allowed.");
  // A failed refresh drops nothing, not even the copy of the file reported as missing.
  EXPECT_EQ(model_->transfers.offlineCopies.get().size(), 3u);
}

TEST_F(KessaModelOfflineTest, AKeepWaitsForAFreeSlotAndNoRunningAction) {
  const kessa::FileEntry file = addFile(driveIds_[0], "/a", 100);
  // Checks that "a" did not get the slot, not that the slot is empty, because in the last case
  // another transfer holds it. Each obstacle is lifted before the next is set, so each refusal has
  // one cause.
  const auto refused = [&](const char* why) {
    SCOPED_TRACE(why);
    model_->keepOffline(file);
    executor_.runUntilIdle();
    EXPECT_FALSE(model_->transfers.fileExport.get() &&
                 model_->transfers.fileExport.get()->name == "a");
  };
  model_->transfers.choosingDownload.set(true);
  refused("a save panel open");
  model_->transfers.choosingDownload.set(false);
  model_->surfaces.busy.set(true);
  refused("an action running");
  model_->surfaces.busy.set(false);
  model_->transfers.fileExport.set(FileExportState{"other", "Download", 1, 0, false});
  refused("the slot held");
  model_->transfers.fileExport.set(std::nullopt);
  EXPECT_TRUE(model_->transfers.offlineCopies.get().empty());
  // The refused keeps were not queued for later either: no request went out once the slot was
  // free.
  EXPECT_TRUE(service_->log().calls("stat").empty());
}

}  // namespace
}  // namespace varnex
