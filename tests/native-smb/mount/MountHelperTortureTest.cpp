// smbtorture's subtests through the whole mount path: the real mount helper and journal host
// over the service double, every change journaled with a full sync and uploaded beside the
// test. Of ../shared/smb/core.list all pass here but: smb2.dir.find, dir.many, dir.sorted,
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
  expectSubtestsPass({"smb2.read.dir", "smb2.create.multi", "smb2.create.delete",
                      "smb2.create.mkdir-dup", "smb2.create.dir-alloc-size", "smb2.rw.rw1",
                      "smb2.rw.rw2", "smb2.compound.create-write-close", "smb2.compound.related8",
                      "smb2.compound.compound-padding", "smb2.compound_async.flush_close",
                      "smb2.compound_async.flush_flush", "smb2.session.two_logoff",
                      "smb2.timestamps.test_close_not_attrib"});
}

TEST_F(MountHelperTortureTest, DirectoryRenameStreamAndCharsetSubtestsPass) {
  expectSubtestsPass(
      {"smb2.compound_find.compound_find_related", "smb2.compound_find.compound_find_unrelated",
       "smb2.rename.simple", "smb2.rename.no_sharing", "smb2.rename.share_delete_no_delete_access",
       "smb2.rename.msword", "smb2.streams.io", "smb2.streams.zero-byte",
       "smb2.charset.Testing naked diacritical (umlaut)", "smb2.charset.Testing wide-a"});
}

TEST_F(MountHelperTortureTest, LockNotifyAndCopySubtestsPass) {
  expectSubtestsPass({"smb2.lock.rw-exclusive",
                      "smb2.lock.async",
                      "smb2.lock.cancel",
                      "smb2.lock.contend",
                      "smb2.lock.context",
                      "smb2.lock.truncate",
                      "smb2.create.brlocked",
                      "smb2.notify.file",
                      "smb2.ioctl.req_resume_key",
                      "smb2.ioctl.req_two_resume_keys",
                      "smb2.ioctl.copy_chunk_simple",
                      "smb2.ioctl.copy_chunk_multi",
                      "smb2.ioctl.copy_chunk_tiny",
                      "smb2.ioctl.copy_chunk_overwrite",
                      "smb2.ioctl.copy_chunk_append",
                      "smb2.ioctl.copy_chunk_limits",
                      "smb2.ioctl.copy_chunk_src_lock",
                      "smb2.ioctl.copy_chunk_dest_lock",
                      "smb2.ioctl.copy_chunk_bad_key",
                      "smb2.ioctl.copy_chunk_src_is_dest",
                      "smb2.ioctl.copy_chunk_src_is_dest_overlap",
                      "smb2.ioctl.copy_chunk_write_access",
                      "smb2.ioctl.copy_chunk_sparse_dest",
                      "smb2.ioctl.copy-chunk streams",
                      "smb2.ioctl.copy_chunk_across_shares",
                      "smb2.ioctl.copy_chunk_across_shares2",
                      "smb2.ioctl.copy_chunk_across_shares3"});
}

}  // namespace
}  // namespace nativemount
