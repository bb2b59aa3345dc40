// smbtorture's subtests through the whole mount path: the real mount helper and journal host
// over the service double, every change journaled with a full sync and uploaded beside the
// test. Of tests/native-smb/smb/peers/torture-core.list all pass here
// but: smb2.dir.find, dir.many, dir.sorted,
// dir.large-files and smb2.maxfid, which make hundreds of files or handles, each a few bridge
// requests that ask the service about names it does not know yet, and outrun smbtorture's time
// under the sanitizers; smb2.charset's composite character, since the drive treats a name
// written precomposed or decomposed as one name; and smb2.compound.compound-padding, which the
// server alone fails too.
#include <gtest/gtest.h>
#include <signal.h>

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
  void expectSubtestsPass(const std::vector<std::string>& names) {
    if (std::system("command -v smbtorture >/dev/null") != 0) GTEST_SKIP() << "no smbtorture";
    auto helper = serving();
    ASSERT_NE(port_, 0);
    smb::testing::expectTortureSubtestsPass(port_, "kessa", testing::kCredential, names);
    helper->signal(SIGTERM);
    EXPECT_EQ(helper->wait(60), 0) << helper->errorText();
  }
};

TEST_F(MountHelperTortureTest, FileHandleSubtestsPass) {
  expectSubtestsPass(smb::testing::fileHandleSubtests());
}

TEST_F(MountHelperTortureTest, DirectoryRenameStreamAndCharsetSubtestsPass) {
  expectSubtestsPass(
      {"smb2.compound_find.compound_find_related", "smb2.compound_find.compound_find_unrelated",
       "smb2.rename.simple", "smb2.rename.no_sharing", "smb2.rename.share_delete_no_delete_access",
       "smb2.rename.msword", "smb2.streams.io", "smb2.streams.zero-byte",
       "smb2.charset.Testing naked diacritical (umlaut)", "smb2.charset.Testing wide-a"});
}

TEST_F(MountHelperTortureTest, LockNotifyAndCopySubtestsPass) {
  expectSubtestsPass(smb::testing::lockNotifyAndCopySubtests());
}

}  // namespace
}  // namespace nativemount
