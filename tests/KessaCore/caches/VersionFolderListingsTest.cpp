// The kept listings of version folders, on real folders: what a look finds, that a folder left
// alone is listed once, that every change to it is seen at the next look, and which folders are
// listed at every look.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "KessaCore/caches/VersionFolderListings.h"
#include "platform/FileFacts.h"
#include "platform/FileStamp.h"
#include "platform/FileSystem.h"
#include "platform/ForwardingFileSystem.h"
#include "tests/support/Files.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using testing::ManualClock;
using testing::writeFile;
namespace fs = std::filesystem;

const std::string kDigest(64, 'a');

std::string rangeName(std::int64_t offset, std::int64_t length) {
  return std::to_string(offset) + "_" + std::to_string(length) + "_" + kDigest + ".range";
}

// The real file system, counting listings, and posing the times of every stat when told to.
class CountingFiles final : public ForwardingFileSystem {
 public:
  CountingFiles() : ForwardingFileSystem(FileSystem::real()) {}

  void listNames(const fs::path& folder,
                 const std::function<void(std::string_view name)>& visit) override {
    ++listings;
    ForwardingFileSystem::listNames(folder, visit);
  }
  std::optional<FileFacts> stat(const fs::path& path, bool followLink) override {
    std::optional<FileFacts> facts = ForwardingFileSystem::stat(path, followLink);
    if (facts && posedTimes) facts->modifiedAt = facts->changedAt = *posedTimes;
    return facts;
  }

  int listings = 0;
  std::optional<timespec> posedTimes;
};

double secondsOf(const timespec& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

std::vector<std::string> namesOf(const VersionFolderListings::Found& found) {
  std::vector<std::string> names;
  for (const auto& range : found.overlapping) names.push_back(range.name);
  return names;
}

class VersionFolderListingsTest : public ::testing::Test {
 protected:
  VersionFolderListingsTest() {
    fs::create_directory(folder_);
    writeFile(folder_ / rangeName(0, 100), "");
    writeFile(folder_ / rangeName(100, 100), "");
    writeFile(folder_ / ("300__100__" + kDigest + ".range"), "");
    writeFile(folder_ / ".hidden", "");
    writeFile(folder_ / "notes.txt", "");
  }

  // Leaves the folder as if untouched for long: its modification time far back, and a clock
  // well past its change time.
  void settle() {
    FileSystem::real().setModified(folder_, secondsOf(FileFacts::of(folder_).changedAt) - 1000);
    clock_.advance(secondsOf(FileFacts::of(folder_).changedAt) + 10 - clock_.wallSeconds());
  }
  VersionFolderListings::Found find(std::int64_t from, std::int64_t to) {
    return listings_.find(folder_, from, to, files_);
  }

  testing::TemporaryDirectory root_;
  const fs::path folder_ = root_ / "version";
  CountingFiles files_;
  ManualClock clock_;
  VersionFolderListings listings_{clock_};
};

TEST_F(VersionFolderListingsTest, ALookFindsTheWellFormedNamesMeetingTheRange) {
  VersionFolderListings::Found found = find(50, 150);
  EXPECT_EQ(found.entries, 5u) << "hidden and ill-named entries count too";
  EXPECT_EQ(found.overlapping.size(), 2u);
  found = find(350, 351);
  ASSERT_EQ(found.overlapping.size(), 1u);
  EXPECT_EQ(found.overlapping[0].name, "300__100__" + kDigest + ".range") << "named as listed";
  EXPECT_EQ(found.overlapping[0].parsed.offset, 300);
  EXPECT_EQ(found.overlapping[0].end, 400);
  EXPECT_TRUE(find(200, 300).overlapping.empty());
  EXPECT_THROW(listings_.find(root_ / "missing", 0, 1, files_), std::system_error);
}

TEST_F(VersionFolderListingsTest, AFolderLeftAloneIsListedOnceAndEveryChangeIsSeenAtTheNextLook) {
  struct Change {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::size_t entries;
  };
  const std::string stored = rangeName(0, 100);
  const std::vector<Change> changes = {
      {"a range stored", [](const fs::path& folder) { writeFile(folder / rangeName(500, 1), ""); },
       5},
      {"a range removed", [&](const fs::path& folder) { fs::remove(folder / stored); }, 3},
      {"a range renamed",
       [&](const fs::path& folder) { fs::rename(folder / stored, folder / rangeName(0, 99)); }, 4},
      {"a link made",
       [&](const fs::path& folder) {
         fs::create_hard_link(folder / stored, folder / rangeName(0, 101));
       },
       5},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    fs::remove_all(folder_);
    fs::create_directory(folder_);
    for (std::int64_t offset : {0, 100, 300, 400}) writeFile(folder_ / rangeName(offset, 100), "");
    files_.listings = 0;
    settle();
    const VersionFolderListings::Found before = find(0, 1000);
    EXPECT_EQ(find(0, 1000).overlapping.size(), before.overlapping.size());
    EXPECT_EQ(files_.listings, 1) << "kept";

    change.make(folder_);
    const VersionFolderListings::Found after = find(0, 1000);
    EXPECT_EQ(files_.listings, 2);
    EXPECT_EQ(after.entries, change.entries);
    std::vector<std::string> expected;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
      expected.push_back(entry.path().filename().string());
    }
    std::vector<std::string> names = namesOf(after);
    std::sort(expected.begin(), expected.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
  }
}

TEST_F(VersionFolderListingsTest, AListingIsKeptOnlyWhenTheFolderWasLeftAloneLongEnough) {
  // Times as the file system showed them, and how long after them the look came.
  struct Case {
    timespec posed;
    double later;
    bool kept;
  };
  for (const Case& each :
       {Case{{1'700'000'000, 123'456'789}, 0.05, false},
        Case{{1'700'000'000, 123'456'789}, 0.2, true}, Case{{1'700'000'000, 0}, 1.5, false},
        Case{{1'700'000'000, 0}, 3, true}, Case{{1'700'000'000, 5}, -1, false}}) {
    SCOPED_TRACE(each.later);
    ManualClock clock(secondsOf(each.posed) + each.later);
    VersionFolderListings listings(clock);
    files_.posedTimes = each.posed;
    files_.listings = 0;
    listings.find(folder_, 0, 100, files_);
    listings.find(folder_, 0, 100, files_);
    EXPECT_EQ(files_.listings, each.kept ? 1 : 2);
  }
}

TEST_F(VersionFolderListingsTest, AFolderFilledByStoresWhileItIsReadIsListedOnce) {
  // The folder is never left alone long enough for a look to keep its listing to answer from:
  // the stores after a look keep it, each store's bytes in the folder before its call, as the
  // cache makes them.
  clock_.advance(secondsOf(FileFacts::of(folder_).changedAt) - clock_.wallSeconds());
  const auto store = [&](const std::string& name) {
    const std::optional<FileStamp> before = FileStamp::ifPresent(folder_, files_);
    writeFile(folder_ / name, "");
    listings_.stored(folder_, before, {name}, files_);
  };
  std::vector<std::string> expected{rangeName(0, 100), rangeName(100, 100),
                                    "300__100__" + kDigest + ".range"};
  const auto findsAll = [&] {
    const VersionFolderListings::Found found = find(0, 1'000'000);
    EXPECT_EQ(found.entries, expected.size() + 2);
    std::vector<std::string> names = namesOf(found);
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
  };
  findsAll();
  EXPECT_EQ(files_.listings, 1);
  for (std::int64_t offset = 1000; offset < 1010; ++offset) {
    store(rangeName(offset, 1));
    expected.push_back(rangeName(offset, 1));
    findsAll();
  }
  // A name stored again is not counted twice.
  store(rangeName(1000, 1));
  findsAll();
  EXPECT_EQ(files_.listings, 1) << "listed by the first look alone";

  // A change the stores did not make is seen: the next store finds the folder's stamp moved since
  // the kept listing and keeps nothing, so the next look lists the folder again. (Its times are
  // past the kept stamp's, which a change within the same tick would not be.)
  const timespec kept = FileFacts::of(folder_).changedAt;
  writeFile(folder_ / rangeName(3000, 1), "");
  while (FileFacts::of(folder_).changedAt.tv_sec == kept.tv_sec &&
         FileFacts::of(folder_).changedAt.tv_nsec == kept.tv_nsec) {
    fs::permissions(folder_, fs::status(folder_).permissions());
  }
  store(rangeName(4000, 1));
  expected.push_back(rangeName(3000, 1));
  expected.push_back(rangeName(4000, 1));
  findsAll();
  EXPECT_EQ(files_.listings, 2);
  store(rangeName(5000, 1));
  expected.push_back(rangeName(5000, 1));
  findsAll();
  EXPECT_EQ(files_.listings, 2);

  // A store into a folder no look listed lists nothing and keeps nothing.
  VersionFolderListings fresh(clock_);
  files_.listings = 0;
  const std::optional<FileStamp> before = FileStamp::ifPresent(folder_, files_);
  writeFile(folder_ / rangeName(6000, 1), "");
  fresh.stored(folder_, before, {rangeName(6000, 1)}, files_);
  EXPECT_EQ(files_.listings, 0);
  EXPECT_EQ(fresh.find(folder_, 6000, 6001, files_).overlapping.size(), 1u);
  EXPECT_EQ(files_.listings, 1);
}

TEST_F(VersionFolderListingsTest, AFullFolderIsListedAtEveryLookAndStillAnswered) {
  for (std::size_t index = 0; index < VersionFolderListings::kEntryLimit; ++index) {
    writeFile(folder_ / ("x" + std::to_string(index)), "");
  }
  settle();
  for (int look = 1; look <= 2; ++look) {
    const VersionFolderListings::Found found = find(0, 150);
    EXPECT_EQ(found.entries, VersionFolderListings::kEntryLimit + 5);
    EXPECT_EQ(found.overlapping.size(), 2u);
    EXPECT_EQ(files_.listings, look);
  }
}

}  // namespace
}  // namespace kessa
