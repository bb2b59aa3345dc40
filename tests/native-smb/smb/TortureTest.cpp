// smbtorture's subtests for creating, reading, writing, flushing and closing files, listing
// folders, renaming, named streams, byte-range locks, change notification and server-side copy,
// against the server over a local folder. (smb2.maxfid
// passes too, but only without the sanitizers: it opens files until descriptors run out, and the
// sanitizers' own checks need descriptors. smb2.dir.large-files passes too, but takes some 25
// seconds under the sanitizers.)
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/native-smb/folder/LocalFolderFilesystem.h"
#include "tests/native-smb/smb/RunningServer.h"
#include "tests/native-smb/smb/TortureRun.h"
#include "tests/support/TemporaryDirectory.h"

namespace smb {
namespace {

// Runs each of `names` against a server over a fresh local folder; each must pass.
void expectSubtestsPass(const std::vector<std::string>& names) {
  kessa::testing::TemporaryDirectory share;
  testing::RunningServer server;
  server.server().share("kessa",
                        std::make_shared<kessa::testing::LocalFolderFilesystem>(share.path()));
  testing::expectTortureSubtestsPass(server.port(), testing::kUser, testing::kPassword, names);
}

TEST(TortureTest, FileHandleSubtestsPass) {
  expectSubtestsPass({"smb2.read.dir", "smb2.create.multi", "smb2.create.delete",
                      "smb2.create.mkdir-dup", "smb2.create.dir-alloc-size", "smb2.rw.rw1",
                      "smb2.rw.rw2", "smb2.compound.create-write-close", "smb2.compound.related8",
                      "smb2.compound_async.flush_close", "smb2.compound_async.flush_flush",
                      "smb2.session.two_logoff", "smb2.timestamps.test_close_not_attrib"});
}

TEST(TortureTest, DirectoryRenameAndStreamSubtestsPass) {
  expectSubtestsPass({"smb2.dir.find", "smb2.dir.many", "smb2.dir.sorted",
                      "smb2.compound_find.compound_find_related",
                      "smb2.compound_find.compound_find_unrelated", "smb2.rename.simple",
                      "smb2.rename.no_sharing", "smb2.rename.share_delete_no_delete_access",
                      "smb2.rename.msword", "smb2.streams.io", "smb2.streams.zero-byte"});
}

TEST(TortureTest, LockNotifyAndCopySubtestsPass) {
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
}  // namespace smb
