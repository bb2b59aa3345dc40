/*
 * Exercises the list of recent uploads: how a record moves from begin through acknowledge to
 * finish, and when that reaches the file. A durable upload that finishes still awaits its journal
 * until completeJournal names its drive. The tests look at two views that may differ for a while,
 * snapshot() for the state in memory and the file for what was last saved. Time comes from a
 * manual clock, so the carry-over, expiry and save intervals are stepped through exactly. Other
 * tests restart the list from its file, or give it a file it must refuse.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "KessaCore/journal/FileSyncActivity.h"
#include "tests/support/Eventually.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using Item = FileSyncActivity::Item;

class FileSyncActivityTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return root_ / FileSyncActivity::kFileName; }
  // A file that cannot be opened reads as an empty string, not as an error.
  std::string saved() const {
    std::ifstream in(file());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The temporary stream closes at the end of its statement, so the text is written before the
  // mode changes. The mode is set explicitly because the umask, or an earlier file of that name,
  // would otherwise decide it.
  void writeSaved(const std::string& text, mode_t mode = 0600) const {
    std::ofstream(file()) << text;
    ::chmod(file().c_str(), mode);
  }

  testing::TemporaryDirectory root_;
  testing::ManualClock clock_;
};

TEST_F(FileSyncActivityTest, AnUploadIsBegunAcknowledgedAndFinishedInTheFile) {
  FileSyncActivity activity(file(), clock_);
  activity.begin("d:1", "a.txt", 10, true);
  // Read before the clock moves: the later acknowledgements and the finish come half a second on,
  // which is where the expected "updated" of began + 0.5 comes from.
  const double began = clock_.wallSeconds();
  clock_.advance(0.5);
  activity.acknowledge("d:1", 4);
  activity.acknowledge("d:1", 3);   // never lowered
  activity.acknowledge("d:1", 40);  // never past the total
  activity.finish("d:1", false);
  // The changes within a quarter of a second of the last save wait for the next one.
  activity.flush();
  // The acknowledgements run 4, still 4 after the 3, then 10 after the 40. The upload was begun as
  // durable, so finishing without a failure leaves awaitingJournal true.
  const Item item{.id = "d:1",
                  .name = "a.txt",
                  .updated = began + 0.5,
                  .total = 10,
                  .acknowledged = 10,
                  .active = false,
                  .failed = false,
                  .durable = true,
                  .awaitingJournal = true};
  EXPECT_EQ(activity.snapshot(), std::vector<Item>{item});
  EXPECT_EQ(json::parse(saved()), Json::array({item.toJson()}));
  struct stat facts {};
  ASSERT_EQ(::stat(file().c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mode & 0777, 0600u);

  // Unknown keys change nothing; an inactive record takes no acknowledgement.
  activity.acknowledge("d:2", 1);
  activity.finish("d:2", true);
  activity.rename("d:2", "x");
  activity.acknowledge("d:1", 1);
  EXPECT_EQ(activity.snapshot(), std::vector<Item>{item});
}

TEST_F(FileSyncActivityTest, BackToBackUploadsOfAFileAddUpWithinTwoSecondsOrWhileActive) {
  // No file is given, so these checks go by snapshot() alone.
  FileSyncActivity activity(std::nullopt, clock_);
  activity.begin("d:1", "a", 10, true);
  activity.acknowledge("d:1", 10);
  activity.finish("d:1", false);
  clock_.advance(1.9);
  activity.begin("d:1", "a", 5, true);
  activity.acknowledge("d:1", 5);
  // The new total is what was already acknowledged plus the new size, 10 + 5. An acknowledgement
  // counts from the start of the current upload, so the 5 comes on top of the earlier 10.
  EXPECT_EQ(activity.snapshot().at(0).total, 15);
  EXPECT_EQ(activity.snapshot().at(0).acknowledged, 15);
  activity.finish("d:1", false);
  // Two seconds later the next upload starts afresh; so does one after a failure.
  clock_.advance(2);
  activity.begin("d:1", "a", 5, true);
  // The limit is exclusive: 1.9 seconds after the finish the sizes added up, at exactly 2 they no
  // longer do.
  EXPECT_EQ(activity.snapshot().at(0).total, 5);
  activity.finish("d:1", true);
  // No time has passed since the failure, so only the failure can have prevented the carry-over.
  // The negative size is taken as 0.
  activity.begin("d:1", "a", -3, false);
  EXPECT_EQ(activity.snapshot().at(0).total, 0);
  EXPECT_EQ(activity.snapshot().at(0).acknowledged, 0);
  // A record left active (more of the file to send) carries over however long ago it changed.
  activity.begin("d:2", "b", 30, true);
  activity.acknowledge("d:2", 10);
  clock_.advance(60);
  activity.begin("d:2", "b", 20, true);
  activity.acknowledge("d:2", 5);
  // Again acknowledged plus new, 10 + 20 = 30, and not the old total plus the new, which would be
  // 50. Index 0 is "d:2" because the newest record comes first.
  EXPECT_EQ(activity.snapshot().at(0).total, 30);
  EXPECT_EQ(activity.snapshot().at(0).acknowledged, 15);
}

TEST_F(FileSyncActivityTest, TheListKeepsTwentyNewestAndDropsOldFinishedOnes) {
  FileSyncActivity activity(file(), clock_);
  activity.begin("d:old", "old", 1, false);
  activity.finish("d:old", false);
  activity.begin("d:failed", "failed", 1, false);
  activity.finish("d:failed", true);
  clock_.advance(8);
  for (int i = 0; i < 25; ++i) {
    // Each step gives its record a time of its own, so the newest-first order is definite.
    clock_.advance(0.01);
    activity.begin("d:" + std::to_string(i), "f", 1, false);
  }
  const std::vector<Item> items = activity.snapshot();
  ASSERT_EQ(items.size(), 20u);
  // Of the records 0 to 24 the newest twenty stay, which are 24 down to 5.
  EXPECT_EQ(items.front().id, "d:24");
  EXPECT_EQ(items.back().id, "d:5");
  activity.flush();
  EXPECT_EQ(json::parse(saved()).size(), 20u);
  for (const Item& item : items) EXPECT_NE(item.id, "d:old");
}

TEST_F(FileSyncActivityTest, UnfinishedRecordsComeBackAsFailedAfterARestart) {
  {
    // The inner scope ends this object before the next one reads the file; its destructor writes
    // the changes still waiting.
    FileSyncActivity activity(file(), clock_);
    activity.begin("d:active", "a", 5, true);
    activity.begin("d:done", "b", 5, false);
    activity.finish("d:done", false);
    activity.begin("d:awaiting", "c", 5, true);
    activity.finish("d:awaiting", false);
  }
  FileSyncActivity restarted(file(), clock_);
  std::map<std::string, Item> items;
  for (const Item& item : restarted.snapshot()) items.emplace(item.id, item);
  // The finished upload that was not durable is gone. The durable one stays, since its journal had
  // not completed it.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items.at("d:active").failed);
  EXPECT_FALSE(items.at("d:active").active);
  EXPECT_TRUE(items.at("d:awaiting").failed);
  EXPECT_TRUE(items.at("d:awaiting").awaitingJournal.value_or(false));
  // The file holds the same two records without a flush() in between.
  EXPECT_EQ(json::parse(saved()).size(), 2u);
}

TEST_F(FileSyncActivityTest, AFileThatIsUnsafeOrUnreadableIsLeftAlone) {
  const std::string record =
      R"([{"id":"d:1","name":"a","updated":1,"total":1,"acknowledged":0,"active":true,"failed":false}])";
  struct Case {
    const char* name;
    std::string text;
    mode_t mode;
    std::optional<uid_t> owner = std::nullopt;  // as the file's calls report it
  };
  // Each case departs from a good file in one way. In the last, trailing spaces keep the text
  // valid JSON, so only its size can be the reason to refuse it.
  const Case cases[] = {
      {"group-readable", record, 0640},
      {"another user's", record, 0600, 65534},
      {"not JSON", "[{", 0600},
      {"a record without its name", R"([{"id":"d:1"}])", 0600},
      {"over the bound", record + std::string(FileSyncActivity::kMaximumFileBytes, ' '), 0600},
  };
  for (const Case& c : cases) {
    writeSaved(c.text, c.mode);
    testing::FaultInjectingFileSystem files;
    // Giving a file to another user takes privileges a test may not have, so the file system
    // double reports the other owner instead.
    if (c.owner) files.pose(file(), c.owner, std::nullopt);
    FileSyncActivity activity(file(), clock_, files);
    EXPECT_TRUE(activity.snapshot().empty()) << c.name;
    // An empty list in memory must not be written over a file that was refused.
    EXPECT_EQ(saved(), c.text) << c.name;
  }
  // A link is not followed.
  std::filesystem::remove(file());
  writeSaved(record);
  // The target keeps its good content, owner and mode, so the link is the only reason left to
  // refuse it.
  std::filesystem::rename(file(), root_ / "target");
  std::filesystem::create_symlink(root_ / "target", file());
  FileSyncActivity linked(file(), clock_);
  EXPECT_TRUE(linked.snapshot().empty());
  std::filesystem::remove(file());
  std::filesystem::rename(root_ / "target", file());
  FileSyncActivity safe(file(), clock_);
  // The same file back under its own name loads, which shows that nothing but the link was in the
  // way.
  EXPECT_EQ(safe.snapshot().size(), 1u);
}

// A run of uploads saves a few times a second, not three times an upload: progress within a
// quarter of a second of the last save waits for the next save; a failure, an idle journal and
// the end of the object save at once.
TEST_F(FileSyncActivityTest, ProgressIsSavedAtMostEveryQuarterSecondAndFailuresAtOnce) {
  // Reads the file and not snapshot(), so it shows only what has been saved.
  const auto savedItems = [&] {
    std::map<std::string, Item> items;
    for (const Item& item : FileSyncActivity::parse(bytesOf(saved()))) items.emplace(item.id, item);
    return items;
  };
  {
    FileSyncActivity activity(file(), clock_);
    activity.begin("d:1", "a", 10, true);
    // Nothing was saved before, so the first change has no interval to wait for.
    EXPECT_TRUE(savedItems().at("d:1").active);
    activity.acknowledge("d:1", 10);
    activity.finish("d:1", false);
    EXPECT_TRUE(savedItems().at("d:1").active);
    clock_.advance(FileSyncActivity::kSaveInterval);
    activity.begin("d:2", "b", 10, true);
    // At exactly the interval a change saves again, and it writes the whole list, so the waiting
    // finish of "d:1" goes out with the begin of "d:2".
    EXPECT_FALSE(savedItems().at("d:1").active);
    EXPECT_TRUE(savedItems().at("d:2").active);
    activity.finish("d:2", true);
    EXPECT_TRUE(savedItems().at("d:2").failed);
    activity.begin("d:3", "c", 10, true);
    // The failure just above was itself a save, so this begin falls inside a new interval and
    // waits.
    EXPECT_FALSE(savedItems().contains("d:3"));
    // No record belongs to that drive, yet the call still writes what is waiting.
    activity.completeJournal("other drive");
    EXPECT_TRUE(savedItems().contains("d:3"));
    activity.acknowledge("d:3", 5);
    EXPECT_EQ(savedItems().at("d:3").acknowledged, 0);
  }
  // The 5 was still waiting when the object ended, so only its destructor can have written it.
  EXPECT_EQ(savedItems().at("d:3").acknowledged, 5);
}

TEST_F(FileSyncActivityTest, ProgressThatStandsStillIsSavedOnceTheIntervalIsOver) {
  // A sleep on this clock lasts until the test advances it, so the test decides when the saving
  // thread wakes.
  testing::ManualClock clock(testing::ManualClock::Sleeps::untilAdvanced);
  const auto acknowledged = [&] {
    for (const Item& item : FileSyncActivity::parse(bytesOf(saved())))
      if (item.id == "d:1") return item.acknowledged;
    return std::int64_t{-1};
  };
  FileSyncActivity activity(file(), clock);
  // Declared after the activity and the clock, so the thread is stopped and joined before either
  // is destroyed.
  std::jthread saving([&](std::stop_token stop) { activity.saveWhenDue(stop); });
  activity.begin("d:1", "movie.mov", 1000, false);
  ASSERT_EQ(acknowledged(), 0);
  // Progress within the interval waits; the upload then stands still (the service holds it).
  clock.advance(0.1);
  activity.acknowledge("d:1", 400);
  // One sleeper means the loop has seen the unsaved 400 and is waiting out the interval; only then
  // is it telling that the file still says 0.
  ASSERT_TRUE(testing::eventually([&] { return clock.sleepers() == 1; }));
  EXPECT_EQ(acknowledged(), 0);
  // Once the interval is over, what it stands at is in the file though nothing else changed.
  clock.advance(FileSyncActivity::kSaveInterval);
  ASSERT_TRUE(testing::eventually([&] { return acknowledged() == 400; }));
  // Saved, nothing waits: the loop sleeps again only for a change left for later.
  ASSERT_TRUE(testing::eventually([&] { return clock.sleepers() == 0; }));
  activity.acknowledge("d:1", 500);
  ASSERT_TRUE(testing::eventually([&] { return clock.sleepers() == 1; }));
  clock.advance(FileSyncActivity::kSaveInterval);
  ASSERT_TRUE(testing::eventually([&] { return acknowledged() == 500; }));
  // Asked to stop while waiting for a change, it returns.
  saving.request_stop();
  // The join would hang if the loop did not return on the stop request.
  saving.join();
}

TEST_F(FileSyncActivityTest, AnIdleJournalCompletesOnlyItsOwnDurableRecords) {
  FileSyncActivity activity(std::nullopt, clock_);
  activity.begin("a:1", "x", 10, true);
  activity.acknowledge("a:1", 4);
  activity.finish("a:1", true);
  activity.begin("ab:2", "y", 10, true);
  activity.begin("a:3", "z", 10, false);
  clock_.advance(1);
  // The key must match up to the colon: "ab:2" begins with the same letter but belongs to another
  // drive. "a:3" has the right drive but is not durable, so the journal says nothing about it.
  activity.completeJournal("a");
  std::map<std::string, Item> items;
  for (const Item& item : activity.snapshot()) items.emplace(item.id, item);
  // Completion overrules the earlier failure: the 4 of 10 become 10 of 10, and the record counts
  // as changed now.
  EXPECT_EQ(items.at("a:1").acknowledged, 10);
  EXPECT_FALSE(items.at("a:1").failed);
  EXPECT_EQ(items.at("a:1").awaitingJournal, false);
  EXPECT_EQ(items.at("a:1").updated, clock_.wallSeconds());
  EXPECT_TRUE(items.at("ab:2").active);
  EXPECT_TRUE(items.at("a:3").active);
  activity.remove("a:1");
  EXPECT_EQ(activity.snapshot().size(), 2u);
}

TEST_F(FileSyncActivityTest, HousekeepingFilesAreRecognisedByTheirExactNames) {
  // ".DS_Store" counts only as the last component, at either depth shown, while a folder such as
  // ".Spotlight-V100" covers what lies in it. Repeated and trailing slashes are ignored, and
  // letter case matters.
  const std::pair<const char*, bool> cases[] = {
      {"/.DS_Store", true},
      {"/a/.DS_Store", true},
      {"/.Spotlight-V100/x", true},
      {"//.fseventsd//y/", true},
      {"/.VolumeIcon.icns", true},
      {"/.DS_Store/child", false},
      {"/.ds_store", false},
      {"/", false},
      {"", false},
      {"/notes.txt", false},
  };
  for (const auto& [path, metadata] : cases) {
    EXPECT_EQ(FileSyncActivity::isSystemMetadata(path), metadata) << path;
  }
}

}  // namespace
}  // namespace kessa
