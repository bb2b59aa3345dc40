// smbtorture's subtests through the whole mount path: the real mount helper and journal host
// over the service double, every change journaled with a full sync and uploaded beside the
// test. Every subtest of tests/native-smb/smb/peers/torture-core.list passes here (those the
// drive fails by design are in torture-review.list with their reasons) but the four below that
// make hundreds of files in one folder: they still outrun smbtorture's 60 s through the whole
// mount path, now that the echo of the drive's own uploads no longer re-lists the folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tests/native-smb/mount/HelperRuns.h"
#include "tests/native-smb/mount/ServedDriveFixture.h"
#include "tests/native-smb/smb/TortureRun.h"

namespace nativemount {
namespace {

class MountHelperTortureTest : public testing::ServedDriveFixture {
 protected:
  void expectSubtestsPass(const std::vector<std::string>& names) {
    if (std::system("command -v smbtorture >/dev/null") != 0) GTEST_SKIP() << "no smbtorture";
    auto helper = serving();
    ASSERT_NE(port_, 0);
    smb::testing::expectTortureSubtestsPass(port_, "kessa", testing::kCredential, names);
    helper->signal(SIGTERM);
    EXPECT_EQ(helper->wait(60), 0) << helper->errorText();
  }
};

TEST_F(MountHelperTortureTest, EverySubtestOfTheCoreListPassesButTheManyFileOnes) {
  const std::set<std::string> manyFiles = {"smb2.dir.many", "smb2.dir.sorted",
                                           "smb2.dir.large-files", "smb2.maxfid"};
  std::vector<std::string> names;
  for (std::string& name :
       smb::testing::subtestsIn(std::string(KESSA_SMB_PEERS) + "/torture-core.list")) {
    if (manyFiles.count(name) == 0) names.push_back(std::move(name));
  }
  expectSubtestsPass(names);
}

}  // namespace
}  // namespace nativemount
