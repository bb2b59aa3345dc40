// smbtorture's subtests through the whole mount path: the real mount helper and journal host
// over the service double, every change journaled with a full sync and uploaded beside the
// test. Every subtest of tests/native-smb/smb/peers/torture-core.list passes here (those the
// drive fails by design or cannot finish are in torture-review.list with their reasons).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/native-smb/mount/HelperRuns.h"
#include "tests/native-smb/mount/ServedDriveFixture.h"
#include "tests/native-smb/smb/TortureRun.h"

namespace nativemount {
namespace {

class MountHelperTortureTest : public testing::ServedDriveFixture {
 protected:
  void expectSubtestsPass(const std::vector<std::string>& names, double seconds) {
    if (std::system("command -v smbtorture >/dev/null") != 0) GTEST_SKIP() << "no smbtorture";
    auto helper = serving();
    ASSERT_NE(port_, 0);
    smb::testing::expectTortureSubtestsPass(port_, "kessa", testing::kCredential, names, seconds);
    helper->signal(SIGTERM);
    EXPECT_EQ(helper->wait(60), 0) << helper->errorText();
  }
};

// These make 700 to 2,000 files in one folder (smb2.maxfid: one for each handle a session may
// hold, then removes them), each committed with a full sync before its reply and uploaded beside
// the test: seconds each in a release build but minutes under the sanitizers, so each runs by
// itself, beside the rest, with a bound of its own.
const std::vector<std::string> kRunApart = {"smb2.dir.many", "smb2.dir.sorted",
                                            "smb2.dir.large-files", "smb2.maxfid"};

TEST_F(MountHelperTortureTest, EverySubtestOfTheCoreListPassesButThoseRunApart) {
  std::vector<std::string> names;
  for (std::string& name :
       smb::testing::subtestsIn(std::string(KESSA_SMB_PEERS) + "/torture-core.list")) {
    if (std::find(kRunApart.begin(), kRunApart.end(), name) == kRunApart.end()) {
      names.push_back(std::move(name));
    }
  }
  expectSubtestsPass(names, 60);
}

class MountHelperTortureApartTest : public MountHelperTortureTest,
                                    public ::testing::WithParamInterface<std::string> {};

TEST_P(MountHelperTortureApartTest, Passes) { expectSubtestsPass({GetParam()}, 540); }

INSTANTIATE_TEST_SUITE_P(OneFolderOfManyFiles, MountHelperTortureApartTest,
                         ::testing::ValuesIn(kRunApart),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param.substr(info.param.rfind('.') + 1);
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace nativemount
