// The walks over a folder of drive folders: which folders count as drive folders, and clearing
// them under their locks.
#include <gtest/gtest.h>

#include <set>

#include "KessaCore/caches/CacheDirectory.h"
#include "KessaCore/caches/ContentCacheMaintenance.h"
#include "tests/support/Failures.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using testing::TemporaryDirectory;
namespace fs = std::filesystem;

const std::string kUuid = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
const std::string kBareIdentity = "e621e1f8c36c495a93fc0c247a3e6e5f";
const std::string kDigestName(64, 'b');

std::set<std::string> namesOf(const std::vector<fs::path>& paths) {
  std::set<std::string> names;
  for (const fs::path& path : paths) names.insert(path.filename().string());
  return names;
}

TEST(ContentCacheMaintenanceTest, DirectoriesKeepsOnlyRealDriveFolders) {
  TemporaryDirectory root;
  TemporaryDirectory elsewhere;
  for (const std::string& name : {kUuid, kBareIdentity, kDigestName, std::string(64, 'B'),
                                  std::string("Mounts"), std::string(63, 'b')}) {
    fs::create_directory(root / name);
  }
  testing::writeFile(root / std::string(64, 'c'), "a file, not a folder");
  fs::create_directory_symlink(elsewhere.path(), root / std::string(64, 'd'));
  EXPECT_EQ(namesOf(ContentCacheMaintenance::directories(root.path())),
            (std::set<std::string>{kUuid, kBareIdentity, kDigestName}));
}

TEST(ContentCacheMaintenanceTest, DirectoriesOfAMissingOrLinkedRoot) {
  TemporaryDirectory root;
  EXPECT_TRUE(ContentCacheMaintenance::directories(root / "missing").empty());
  fs::create_directory_symlink(root.path(), root / "link");
  const auto failure =
      testing::failureOf([&] { ContentCacheMaintenance::directories(root / "link"); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->status(), 403);
}

TEST(ContentCacheMaintenanceTest, ClearGivesEveryDriveANewGenerationAndNoRangeFiles) {
  TemporaryDirectory root;
  const std::string range = "0_1_" + std::string(64, 'a') + ".range";
  std::vector<std::string> before;
  for (const std::string& name : {kUuid, kDigestName}) {
    const CacheDirectory drive(root / name);
    fs::create_directories(drive.contentFolder() / "realm" / "version");
    testing::writeFile(drive.contentFolder() / "realm" / "version" / range, "x");
    testing::writeFile(drive.contentFolder() / "realm" / "version" / "notes.txt", "kept");
    before.push_back(drive.locked([&] { return drive.generation(); }));
  }
  ContentCacheMaintenance::clearDirectories(root.path());
  for (std::size_t index = 0; index < 2; ++index) {
    const CacheDirectory drive(root / (index == 0 ? kUuid : kDigestName));
    EXPECT_NE(drive.generation(), before[index]);
    EXPECT_TRUE(drive.files().empty());
    // Only range files are removed; what else lies there is not the cache's.
    EXPECT_TRUE(fs::exists(drive.contentFolder() / "realm" / "version" / "notes.txt"));
  }
}

}  // namespace
}  // namespace kessa
