// Cache maintenance on real folders: the walks over a folder of drive folders, and the settings
// operations in both layouts (managed ones with posed volumes).
#include <gtest/gtest.h>

#include <set>

#include "KessaCore/caches/CacheDirectory.h"
#include "KessaCore/caches/ContentCacheMaintenance.h"
#include "KessaCore/caches/PerDriveRangeLayout.h"
#include "KessaCore/caches/PreviewCache.h"
#include "platform/FileFacts.h"
#include "tests/support/BytePattern.h"
#include "tests/support/Failures.h"
#include "tests/support/Files.h"
#include "tests/support/PosedVolumes.h"
#include "tests/support/RangeFiles.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using testing::kGiB;
using testing::putRangeFile;
using testing::TemporaryDirectory;
namespace fs = std::filesystem;
using Configuration = ManagedCacheStore::Configuration;

// The same identity in two spellings; both count as drive folder names, and as two different
// folders.
const std::string kUuid = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
const std::string kBareIdentity = "e621e1f8c36c495a93fc0c247a3e6e5f";
// Has the shape of a hex SHA-256, the name a drive gets when its text is no identity.
const std::string kDigestName(64, 'b');

// A set, so the tests do not depend on the order in which a folder is listed.
std::set<std::string> namesOf(const std::vector<fs::path>& paths) {
  std::set<std::string> names;
  for (const fs::path& path : paths) names.insert(path.filename().string());
  return names;
}

TEST(ContentCacheMaintenanceTest, DirectoriesKeepsOnlyRealDriveFolders) {
  TemporaryDirectory root;
  TemporaryDirectory elsewhere;
  // The first three are valid names. The others are near misses: 64 hex digits in upper case, an
  // ordinary word, and a digest one digit short.
  for (const std::string& name : {kUuid, kBareIdentity, kDigestName, std::string(64, 'B'),
                                  std::string("Mounts"), std::string(63, 'b')}) {
    fs::create_directory(root / name);
  }
  // This file and the link below it have well-formed digest names, so only their kind can keep
  // them out of the result.
  testing::writeFile(root / std::string(64, 'c'), "a file, not a folder");
  fs::create_directory_symlink(elsewhere.path(), root / std::string(64, 'd'));
  EXPECT_EQ(namesOf(ContentCacheMaintenance::directories(root.path())),
            (std::set<std::string>{kUuid, kBareIdentity, kDigestName}));
}

TEST(ContentCacheMaintenanceTest, DirectoriesOfAMissingOrLinkedRoot) {
  TemporaryDirectory root;
  EXPECT_TRUE(ContentCacheMaintenance::directories(root / "missing").empty());
  fs::create_directory_symlink(root.path(), root / "link");
  // The link leads to a real folder and is still refused, not followed; a root that does not exist
  // just yields nothing.
  const auto failure =
      testing::failureOf([&] { ContentCacheMaintenance::directories(root / "link"); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->status(), KessaFailure::kRefused);
}

TEST(ContentCacheMaintenanceTest, ClearGivesEveryDriveANewGenerationAndNoRangeFiles) {
  TemporaryDirectory root;
  // The digest in this name is made up and does not match the content "x". It still counts as a
  // range file, since listing and clearing go by the name.
  const std::string range = "0_1_" + std::string(64, 'a') + ".range";
  std::vector<std::string> before;
  for (const std::string& name : {kUuid, kDigestName}) {
    const CacheDirectory drive(root / name);
    fs::create_directories(drive.contentFolder() / "realm" / "version");
    testing::writeFile(drive.contentFolder() / "realm" / "version" / range, "x");
    testing::writeFile(drive.contentFolder() / "realm" / "version" / "notes.txt", "kept");
    testing::writeFile(drive.driveDirectory() / PerDriveRangeLayout::kAccountFileName,
                       R"({"bytes":1,"ranges":1,"dirty":false})");
    before.push_back(drive.locked([&] { return drive.generation(); }));
  }
  ContentCacheMaintenance::clearDirectories(root.path());
  // Visits the folders in the order of the loop above, so before[index] is the generation of this
  // same drive.
  for (std::size_t index = 0; index < 2; ++index) {
    const CacheDirectory drive(root / (index == 0 ? kUuid : kDigestName));
    // Callers still holding the old generation can no longer read or store, so a store begun
    // before the clear cannot bring old content back.
    EXPECT_NE(drive.generation(), before[index]);
    EXPECT_TRUE(drive.files().empty());
    // The account of the files went with them.
    EXPECT_FALSE(fs::exists(drive.driveDirectory() / PerDriveRangeLayout::kAccountFileName));
    // Only range files are removed; what else lies there is not the cache's.
    EXPECT_TRUE(fs::exists(drive.contentFolder() / "realm" / "version" / "notes.txt"));
  }
}

TEST(ContentCacheMaintenanceTest, ThePerDriveLayoutHasNothingToSet) {
  TemporaryDirectory root;
  const ContentCacheMaintenance maintenance = ContentCacheMaintenance::mountsRoot(root.path());
  EXPECT_FALSE(maintenance.settings());
  // The setters fail with ENOTSUP instead of quietly doing nothing, so a caller can tell that the
  // limit or location was not taken.
  EXPECT_EQ(testing::errnoOf([&] { maintenance.setLimit(4096); }), ENOTSUP);
  EXPECT_EQ(testing::errnoOf([&] { maintenance.setLocation(root.path()); }), ENOTSUP);
}

TEST(ContentCacheMaintenanceTest, PerDriveUsageCountsBlocksOncePerFileAndDrivesWithFiles) {
  TemporaryDirectory root;
  // A root that does not exist counts as an empty cache, not as a failure.
  EXPECT_EQ(ContentCacheMaintenance::mountsRoot(root / "missing").usage(), ContentCacheUsage{});
  const fs::path file = putRangeFile(root / kUuid, "v1", 0, 8192);
  const fs::path link = root / kUuid / "ContentCache" / "realm" / "v2" / file.filename();
  fs::create_directories(link.parent_path());
  // A second name for the same blocks, as unchanged content gets when its ranges are shared with a
  // new version.
  fs::create_hard_link(file, link);
  const fs::path other = putRangeFile(root / kDigestName, "v1", 0, 4096);
  // A drive folder with a content folder but no range files, which must not add to the drive
  // count.
  fs::create_directories(root / kBareIdentity / "ContentCache");
  const ContentCacheUsage usage = ContentCacheMaintenance::mountsRoot(root.path()).usage();
  // The linked file adds its blocks once but both its names: file, link and other make 3 ranges.
  // They lie in 2 drives, as the empty one does not count. The preview numbers stay zero in this
  // layout.
  EXPECT_EQ(usage, (ContentCacheUsage{
                       FileFacts::of(file).allocatedBytes + FileFacts::of(other).allocatedBytes, 3,
                       2, 0, 0}));
  ContentCacheMaintenance::mountsRoot(root.path()).clear();
  EXPECT_EQ(ContentCacheMaintenance::mountsRoot(root.path()).usage(), ContentCacheUsage{});
}

// Runs the managed layout in a temporary support folder. Each helper call builds a new object over
// the same folder and posed volumes, so a change to volumes_ applies from the next call on.
class ManagedMaintenanceTest : public ::testing::Test {
 protected:
  ContentCacheMaintenance maintenance() const {
    return ContentCacheMaintenance::managed(support(), volumes_);
  }
  ManagedCacheStore store() const { return ManagedCacheStore(support(), volumes_); }
  Configuration configuration() const {
    // The lambda returns by value, so a copy of the settings leaves the lock and stays as it was
    // when later calls change them. The tests rely on this to compare before and after.
    return store().locked([](const Configuration& current) { return current; });
  }
  fs::path support() const { return root_ / "support"; }
  // The drive folder of kUuid in the cache folder, which the first use sets up.
  fs::path rangeDrive() const {
    // Called for its effect alone, the setting up of the cache folder; the result is dropped.
    configuration();
    return support() / "ReadCache" / "Ranges" / kUuid;
  }
  void storePreview(const std::string& key, std::int64_t size) const {
    const PreviewCache previews(support(), volumes_);
    // The lookup is needed first, as the insert takes the generation it returns.
    previews.insert(testing::pattern(0, size), key, previews.lookup(key).generation);
  }

  TemporaryDirectory root_;
  testing::PosedVolumes volumes_;
};

TEST_F(ManagedMaintenanceTest, SettingsShowTheLimitInForce) {
  struct Case {
    std::optional<std::int64_t> total;
    std::optional<std::int64_t> user;
    std::int64_t effective;
  };
  // Without a user limit the volume's size decides: 5 % of 100 GB is 5 GB, but 5 % of 1 TB would
  // be 50 GB and gives way to 20 GiB (21,474,836,480). A user limit of 4,096 replaces that figure
  // altogether.
  const Case cases[] = {
      {100'000'000'000, std::nullopt, 5'000'000'000},
      {1'000'000'000'000, std::nullopt, 21'474'836'480},
      {std::nullopt, std::nullopt, 0},  // the volume cannot be measured
      {1'000'000'000'000, 4096, 4096},
  };
  for (const Case& each : cases) {
    // Setting the limit trims the pools, which needs a volume that can be measured.
    volumes_.total = kGiB;
    maintenance().setLimit(each.user);
    // Posed only after the limit was set, so the expected figure must come from the volume as it
    // is when the settings are read.
    volumes_.total = each.total;
    EXPECT_EQ(maintenance().settings(),
              (ContentCacheSettings{support() / "ReadCache", each.user, each.effective}));
  }
}

TEST_F(ManagedMaintenanceTest, SetLimitTakesZeroToOneTebibyteAndAlwaysANewGeneration) {
  // One tebibyte is 1,099,511,627,776 and is still taken; one byte more is not. No value means no
  // user limit. The 4096 case has to stay last, because the check after the loop sets that same
  // limit again.
  const std::pair<std::optional<std::int64_t>, int> cases[] = {
      {1'099'511'627'776, 0},      {0, 0},       {std::nullopt, 0},
      {1'099'511'627'777, EINVAL}, {-1, EINVAL}, {4096, 0},
  };
  for (const auto& [limit, code] : cases) {
    const Configuration before = configuration();
    EXPECT_EQ(testing::errnoOf([&] { maintenance().setLimit(limit); }), code);
    const Configuration after = configuration();
    if (code == 0) {
      EXPECT_EQ(after.limitBytes, limit);
      EXPECT_NE(after.generation, before.generation);
    } else {
      // A refused limit leaves the whole configuration alone, its generation included, so stored
      // content stays readable.
      EXPECT_EQ(after, before);
    }
  }
  // The same limit again still gives a new generation.
  const std::string generation = configuration().generation;
  maintenance().setLimit(4096);
  EXPECT_NE(configuration().generation, generation);
}

TEST_F(ManagedMaintenanceTest, ANewLimitTrimsBothPoolsAndAFailedOneChangesNothing) {
  for (int index = 0; index < 3; ++index) {
    putRangeFile(rangeDrive(), "v1", index * 4096, 4096, 0, 1000 + index);
  }
  storePreview("a", 100);
  // Usage is counted in allocated blocks, which may be more than the 4,096 bytes written, so the
  // limit is taken from a real file. Exactly one of the three equal files then fits.
  const std::int64_t each = FileFacts::of(CacheDirectory(rangeDrive()).files()[0]).allocatedBytes;
  maintenance().setLimit(each);
  ContentCacheUsage usage = maintenance().usage();
  EXPECT_EQ(usage.ranges, 1);
  // The preview survives beside a range file that already fills the limit: each pool is trimmed by
  // itself, not by their sum.
  EXPECT_EQ(usage.previews, 1);
  // Zero is a real limit and not the lack of one: it empties both pools.
  maintenance().setLimit(0);
  usage = maintenance().usage();
  EXPECT_EQ(usage.ranges + usage.previews, 0);

  // A cache folder whose marker went refuses the trim: the settings stay as they were.
  const Configuration before = configuration();
  fs::remove(support() / "ReadCache" / ".varnex-cache");
  EXPECT_EQ(testing::failureOf([&] { maintenance().setLimit(std::nullopt); })->status(),
            KessaFailure::kConflict);
  EXPECT_EQ(testing::failureOf([&] { maintenance().clear(); })->status(), KessaFailure::kConflict);
  // Compared after both refusals, so it shows that setLimit did not drop the limit of 0 and that
  // clear did not advance the generation before failing.
  EXPECT_EQ(configuration(), before);
}

TEST_F(ManagedMaintenanceTest, ClearEmptiesBothPoolsUnderANewGeneration) {
  putRangeFile(rangeDrive(), "v1", 0, 4096);
  // A second drive folder, so that clearing is shown to reach beyond a single drive.
  putRangeFile(support() / "ReadCache" / "Ranges" / kDigestName, "v1", 0, 4096);
  storePreview("a", 100);
  storePreview("b", 5000);
  const ContentCacheUsage full = maintenance().usage();
  EXPECT_EQ(full.ranges, 2);
  EXPECT_EQ(full.drives, 2);
  EXPECT_EQ(full.previews, 2);
  EXPECT_GT(full.previewBytes, 0);
  const std::string generation = configuration().generation;
  maintenance().clear();
  EXPECT_EQ(maintenance().usage(), ContentCacheUsage{});
  EXPECT_NE(configuration().generation, generation);
  // The accounts on disk say the same, clean.
  for (const fs::path& account : {support() / "ReadCache" / "usage.json",
                                  support() / "ReadCache" / "Previews" / "usage.json"}) {
    // Compared as parsed JSON, so spacing and key order do not matter. A dirty flag left true
    // would mean a change that was cut short, and numbers that cannot be relied on.
    EXPECT_EQ(json::parse(testing::readFile(account)),
              json::parse("{\"bytes\":0,\"ranges\":0,\"dirty\":false}"));
  }
}

TEST_F(ManagedMaintenanceTest, SetLocationMovesIntoAFolderOfItsOwnInTheChosenParent) {
  const fs::path old = putRangeFile(rangeDrive(), "v1", 0, 4096);
  fs::create_directories(root_ / "disk");
  maintenance().setLocation(root_ / "disk");
  // The argument is only the parent. The cache gets a named folder inside it, apart from whatever
  // else the user keeps there.
  EXPECT_EQ(maintenance().settings()->directory, root_ / "disk" / "Varnex Kessa Cache");
  // The new folder needs its marker, since trims and clears are refused with a conflict in a cache
  // folder without one.
  EXPECT_TRUE(fs::exists(root_ / "disk" / "Varnex Kessa Cache" / ".varnex-cache"));
  EXPECT_FALSE(fs::exists(old));
  // The support folder itself is not accepted as the parent; that is reported as invalid input,
  // unlike the conflict of a lost marker.
  EXPECT_EQ(testing::failureOf([&] { maintenance().setLocation(support()); })->status(),
            KessaFailure::kInvalidInput);
}

}  // namespace
}  // namespace kessa
