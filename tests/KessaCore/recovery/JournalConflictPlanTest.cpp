/*
 * Checks how a conflict plan sorts its members into views by the deleted, changed and listed
 * flags. The files view takes members that are live or changed. The uploads view takes the live
 * ones, and turns to the changed deletions only when no member is live. Plans also compare field
 * by field, and a recovered conflict presents one of its files as the main one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KessaCore/recovery/JournalConflictPlan.h"
#include "KessaCore/recovery/RecoveredConflict.h"

namespace kessa {
namespace {

using Member = JournalConflictPlan::Member;

// The inode is made from the path, so members with different paths have different inodes. Listed
// is false by default, which matters only for folders.
Member member(const std::string& path, bool deleted, bool changed, bool listed = false,
              const std::string& kind = "file") {
  FileEntry entry;
  entry.drive = "d";
  entry.path = path;
  entry.inode = "i" + path;
  entry.kind = kind;
  return Member{.entry = entry, .deleted = deleted, .changed = changed, .listed = listed};
}

// Order is kept, because the expectations below compare sequences and not sets.
std::vector<std::string> pathsOf(const std::vector<Member>& members) {
  std::vector<std::string> paths;
  for (const Member& found : members) paths.push_back(found.entry.path);
  return paths;
}

std::vector<std::string> pathsOf(const std::vector<FileEntry>& entries) {
  std::vector<std::string> paths;
  for (const FileEntry& entry : entries) paths.push_back(entry.path);
  return paths;
}

using Paths = std::vector<std::string>;

TEST(JournalConflictPlanTest, TheViewsFollowTheFlagsInMemberOrder) {
  struct Case {
    const char* name;
    std::vector<Member> members;
    Paths files;
    Paths uploads;
    Paths unloaded;
  };
  // In the fourth case "/a" is live, so "/x" and "/y" appear among the files but not in the
  // uploads. In the fifth nobody is live, so "/x" and "/z" are uploaded, and "/y" is in neither
  // view because it is deleted without a change. In the last, "/h" is already listed, "/k" is
  // deleted and "/m" has the wrong case in its kind, which leaves "/f" and "/g" as unloaded.
  const std::vector<Case> cases = {
      {"no members", {}, {}, {}, {}},
      {"live members, changed or not, all go",
       {member("/a", false, false), member("/b", false, true)},
       {"/a", "/b"},
       {"/a", "/b"},
       {}},
      {"a deletion without a change only mirrors the tree",
       {member("/a", false, true), member("/gone", true, false)},
       {"/a"},
       {"/a"},
       {}},
      {"a live member leaves deleted changed ones out of the uploads",
       {member("/a", false, false), member("/x", true, true), member("/y", true, true)},
       {"/a", "/x", "/y"},
       {"/a"},
       {}},
      {"all deleted: the changed ones are uploaded",
       {member("/x", true, true), member("/y", true, false), member("/z", true, true)},
       {"/x", "/z"},
       {"/x", "/z"},
       {}},
      {"unloaded folders: live and not listed, whatever changed says",
       {member("/f", false, false, false, "directory"),
        member("/g", false, true, false, "directory"), member("/h", false, true, true, "directory"),
        member("/k", true, true, false, "directory"),
        member("/m", false, false, false, "Directory")},
       {"/f", "/g", "/h", "/k", "/m"},
       {"/f", "/g", "/h", "/m"},
       {"/f", "/g"}},
  };
  for (const Case& c : cases) {
    const JournalConflictPlan plan{.members = c.members};
    EXPECT_EQ(pathsOf(plan.files()), c.files) << c.name;
    EXPECT_EQ(pathsOf(plan.uploads()), c.uploads) << c.name;
    EXPECT_EQ(pathsOf(plan.unloadedDirectories()), c.unloaded) << c.name;
  }
}

TEST(JournalConflictPlanTest, PlansAreEqualOnlyWithEveryFieldInTheSameOrder) {
  const Uuid first = Uuid::random();
  const Uuid second = Uuid::random();
  const JournalConflictPlan plan{
      .members = {member("/a", false, true)}, .mutations = {first, second}, .paths = {"/a", "/b"}};
  JournalConflictPlan same = plan;
  EXPECT_EQ(plan, same);

  JournalConflictPlan otherOrder = plan;
  // The same two identifiers in another order make a different plan, so equality cannot be used as
  // a set comparison.
  otherOrder.mutations = {second, first};
  EXPECT_NE(plan, otherOrder);
  // Starting again from the plan undoes the swapped mutations, so the paths are the only
  // difference.
  otherOrder = plan;
  otherOrder.paths = {"/b", "/a"};
  EXPECT_NE(plan, otherOrder);
  // Equality reaches into the members: one changed size in an entry, or one flag, is enough to
  // tell two plans apart.
  JournalConflictPlan otherEntry = plan;
  otherEntry.members[0].entry.size = 1;
  EXPECT_NE(plan, otherEntry);
  JournalConflictPlan otherFlag = plan;
  otherFlag.members[0].listed = true;
  EXPECT_NE(plan, otherFlag);
}

TEST(JournalConflictPlanTest, ARecoveredConflictShowsItsFirstFile) {
  const RecoveredConflict recovered{
      .files = {member("/a copy", false, false).entry, member("/b copy", false, false).entry},
      .archive = "/tmp/recovery"};
  // With two files recovered, file() gives the one at index 0, so the order of the list decides
  // which is shown.
  EXPECT_EQ(recovered.file().path, "/a copy");
}

}  // namespace
}  // namespace kessa
