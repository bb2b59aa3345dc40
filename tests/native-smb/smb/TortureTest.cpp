// smbtorture's subtests for creating, reading, writing, flushing and closing files, listing
// folders, renaming, named streams, byte-range locks, change notification and server-side copy,
// and names written in other Unicode forms, against the server over a local folder. (smb2.maxfid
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

TEST(TortureTest, FileHandleSubtestsPass) { expectSubtestsPass(testing::fileHandleSubtests()); }

TEST(TortureTest, DirectoryRenameAndStreamSubtestsPass) {
  expectSubtestsPass(
      {"smb2.dir.find", "smb2.dir.many", "smb2.dir.sorted",
       "smb2.compound_find.compound_find_related", "smb2.compound_find.compound_find_unrelated",
       "smb2.rename.simple", "smb2.rename.no_sharing", "smb2.rename.share_delete_no_delete_access",
       "smb2.rename.msword", "smb2.streams.io", "smb2.streams.zero-byte",
       "smb2.charset.Testing composite character (a umlaut)",
       "smb2.charset.Testing naked diacritical (umlaut)", "smb2.charset.Testing wide-a"});
}

TEST(TortureTest, LockNotifyAndCopySubtestsPass) {
  expectSubtestsPass(testing::lockNotifyAndCopySubtests());
}

}  // namespace
}  // namespace smb
