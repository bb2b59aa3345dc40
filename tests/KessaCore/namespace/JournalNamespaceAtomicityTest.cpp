#include <gtest/gtest.h>

#include <functional>

#include "tests/KessaCore/namespace/JournalNamespaceFixture.h"
#include "tests/support/StatementFaults.h"

namespace kessa {
namespace {

using testing::StatementFaults;

// Each local operation runs with its 1st, 2nd, 3rd ... statement failing until a run meets no
// fault. After every failed run the queue and the namespace's tables are byte-identical to
// before the call: command, link, tree and generation change together or not at all.
class JournalNamespaceAtomicityTest : public testing::JournalNamespaceFixture {
 protected:
  void SetUp() override {
    reopen();  // the journal's connection opens with the fault hooks
    ASSERT_TRUE(browse("/"));
  }

  // Returns the number of runs that failed.
  int countdown(const std::function<void()>& operation) {
    int failures = 0;
    for (int nth = 1;; ++nth) {
      if (nth > 500) {
        ADD_FAILURE() << "the fault keeps firing";
        return failures;
      }
      const std::string before = tables();
      faults_.arm(nth);
      const std::string ending = testing::endingOf(operation);
      const bool fired = faults_.fired();
      faults_.disarm();
      if (!fired) {
        EXPECT_EQ(ending, "ok");
        return failures;
      }
      ++failures;
      EXPECT_NE(ending, "ok") << "statement " << nth << " failed unnoticed";
      EXPECT_EQ(tables(), before) << "statement " << nth << " left a trace (" << ending << ")";
    }
  }

  StatementFaults faults_;
};

TEST_F(JournalNamespaceAtomicityTest, EveryLocalOperationIsAllOrNothing) {
  JournalNamespace& ns = *namespace_;
  service().model().addFolder(drive_, "/remote");
  service().model().addFile(drive_, "/remote/old", bytesOf("old"));
  ASSERT_TRUE(browse("/"));
  ASSERT_TRUE(browse("/remote"));
  const FileEntry folder = ns.localCreate("/d", true);
  const FileEntry inside = ns.localCreate("/d/inside", false);
  const FileEntry file = ns.localCreate("/f", false);
  const FileEntry other = ns.localCreate("/g", false);
  const std::string remoteFile = ns.localEntry("/remote/old").inode;

  const std::pair<const char*, std::function<void()>> operations[] = {
      {"create", [&] { ns.localCreate("/d/new", false); }},
      {"write", [&] { ns.localWrite(file.inode, 3, bytesOf("bytes")); }},
      {"write to a listed file", [&] { ns.localWrite(remoteFile, 0, bytesOf("new")); }},
      {"truncate", [&] { ns.localTruncate(file.inode, 1); }},
      {"metadata",
       [&] {
         ns.localMetadata(file.inode, 0600, std::map<std::string, std::string>{{"a", "b"}});
       }},
      {"set modified", [&] { ns.localSetModified(file.inode, 99.5); }},
      {"rename replacing", [&] { ns.localRename(file.inode, "/g", other.inode); }},
      {"rename of a folder", [&] { ns.localRename(folder.inode, "/e"); }},
      {"delete", [&] { ns.localDelete(inside.inode); }},
  };
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    EXPECT_GT(countdown(operation), 3);
  }
}

}  // namespace
}  // namespace kessa
