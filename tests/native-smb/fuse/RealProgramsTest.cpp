// The programs a user runs, run in the mounted drive and in a local folder with the same steps
// (real-programs.sh): tar, git, sqlite3, rsync, dd, a shell's >>, renames and a tree delete leave
// the same bytes and names in both, and the service double ends holding the mounted folder's
// tree. Sized for CI (a tar of 100 files, an rsync of 50, 16 MiB through dd): under the
// sanitizers each new name costs the journal host a few service round trips. The script's
// defaults are the full sizes (2,000, 500, 256 MiB) for a run by hand against a Release build.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "platform/Json.h"
#include "tests/native-smb/fuse/MountedDriveFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TemporaryDirectory.h"

namespace nativemount {
namespace {

using kessa::Json;
namespace fs = std::filesystem;

// The lines of `text` but those that say whether SQLite took its WAL mode.
std::string withoutWal(const std::string& text) {
  std::istringstream lines(text);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("wal")) kept += line + "\n";
  }
  return kept;
}

class RealProgramsTest : public testing::MountedDriveFixture {
 protected:
  kessa::testing::ProgramResult run(const fs::path& folder) {
    return kessa::testing::runProgram(
        {"env", "KESSA_TREE_FILES=100", "KESSA_SYNC_FILES=50", "KESSA_BIG_MIB=16", "bash",
         std::string(KESSA_FUSE_TESTS) + "/real-programs.sh", folder.string(),
         scratch_.path().string()},
        600);
  }
  // Every file under `folder` at the service, as path and size, sorted.
  std::vector<std::string> remoteTree(const std::string& folder) {
    std::vector<std::string> found;
    const Json children = model().call("list", Json{{"drive", drive_}, {"path", folder}},
                                       harness_.service().token(), {});
    for (const auto& child : children) {
      if (child.at("kind") == "directory") {
        const auto below = remoteTree(child.at("path"));
        found.insert(found.end(), below.begin(), below.end());
      } else {
        found.push_back(child.at("path").get<std::string>() + " " +
                        std::to_string(child.at("size").get<std::int64_t>()));
      }
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  std::vector<std::string> mountedTree() {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(target_)) {
      if (!entry.is_regular_file()) continue;
      found.push_back(entry.path().string().substr(target_.string().size()) + " " +
                      std::to_string(entry.file_size()));
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  kessa::testing::TemporaryDirectory scratch_;
  kessa::testing::TemporaryDirectory local_;
};

TEST_F(RealProgramsTest, LeaveTheSameBytesAndNamesAsInALocalFolder) {
  const auto local = run(local_.path());
  ASSERT_EQ(local.status, 0) << local.output;

  auto helper = mounted();
  ASSERT_NE(port_, 0);
  const auto mounted = run(target_);
  ASSERT_EQ(mounted.status, 0) << mounted.output;
  EXPECT_EQ(withoutWal(mounted.output), withoutWal(local.output));
  // SQLite's WAL mode, as it fared in the mounted folder.
  std::printf("in the mounted folder:\n%s", mounted.output.c_str());

  const std::vector<std::string> tree = mountedTree();
  // Uploads still run meanwhile: a folder listed under "/" may be gone when it is listed itself.
  const auto serviceHoldsTree = [&] {
    try {
      return remoteTree("/") == tree;
    } catch (const std::exception&) {
      return false;
    }
  };
  EXPECT_TRUE(kessa::testing::eventually(serviceHoldsTree, 300))
      << "the service never held the mounted folder's tree";
  helper->signal(SIGTERM);
  EXPECT_EQ(helper->wait(60), 0) << helper->errorText();
}

}  // namespace
}  // namespace nativemount
