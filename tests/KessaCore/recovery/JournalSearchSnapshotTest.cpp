// The search overlay: the local tree of a journal laid over the service's search results.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KessaCore/recovery/JournalSearchSnapshot.h"

namespace kessa {
namespace {

using Item = JournalSearchSnapshot::Item;

FileEntry entry(const std::string& path, const std::string& inode, const std::string& kind = "file",
                std::int64_t size = 1) {
  FileEntry file;
  file.drive = "d";
  file.path = path;
  file.inode = inode;
  file.kind = kind;
  file.size = size;
  return file;
}

// Entry and base are the same, so the local tree and the service agree about this node and it is
// not pending.
Item clean(const FileEntry& file) { return Item{.entry = file, .base = file}; }
// The base holds the old path and the service's own inode, "rp" for the local "p". Results must
// therefore show the entry's inode, not the one that the service sent.
Item movedFolder(const std::string& from, const std::string& to, const std::string& inode) {
  return Item{.entry = entry(to, inode, "directory"),
              .base = entry(from, "r" + inode, "directory"),
              .dirty = true};
}

std::vector<std::string> pathsOf(const DriveSearchResults& results) {
  std::vector<std::string> paths;
  for (const FileEntry& found : results.entries) paths.push_back(found.path);
  return paths;
}

TEST(JournalSearchSnapshotTest, AFolderMovedLocallyTakesItsServiceResultsAlong) {
  const JournalSearchSnapshot snapshot{.generation = 1,
                                       .items = {movedFolder("/Projects", "/Archive", "p")}};
  // The service knows only the old paths. Its folder result is replaced by the local item, and the
  // file beneath, which is no item itself, is carried over by its path prefix:
  // "/Projects/plan.txt" becomes "/Archive/plan.txt".
  const std::vector<FileEntry> service = {entry("/Projects", "rp", "directory"),
                                          entry("/Projects/plan.txt", "plan")};
  const DriveSearchResults archive = snapshot.merge(service, "archive");
  EXPECT_EQ(pathsOf(archive), (std::vector<std::string>{"/Archive", "/Archive/plan.txt"}));
  // The file counts as pending too, because its new path comes from a move that the service has
  // not seen.
  EXPECT_EQ(archive.pendingInodes, (std::set<std::string>{"p", "plan"}));
  EXPECT_FALSE(archive.cachedOnly);
  EXPECT_EQ(pathsOf(snapshot.merge(service, "plan")),
            std::vector<std::string>{"/Archive/plan.txt"});
  // Matching is done on the path after the move, so a query for the old name finds nothing even
  // though the service returned two hits.
  EXPECT_TRUE(snapshot.merge(service, "projects").entries.empty());
  // A search for "archive" at the service would miss the folder's contents, which are still stored
  // under the old name. The old path with a closing slash is the additional query that brings them
  // in.
  EXPECT_EQ(snapshot.extraQueries(), std::vector<std::string>{"/Projects/"});
}

TEST(JournalSearchSnapshotTest, TheInnermostMovedFolderWinsAndAddsNoQuery) {
  // "/A/C/" starts with "/A/", so the outer query already covers the inner folder and a second one
  // would add nothing.
  const JournalSearchSnapshot snapshot{
      .generation = 1, .items = {movedFolder("/A", "/B", "a"), movedFolder("/A/C", "/D", "c")}};
  EXPECT_EQ(snapshot.extraQueries(), std::vector<std::string>{"/A/"});
  const DriveSearchResults results =
      snapshot.merge({entry("/A/C/f", "f"), entry("/A/x", "x")}, "/");
  // "/A/C/f" lies under both moved folders and follows the deeper one to "/D/f", not to "/B/C/f".
  // The folders "/B" and "/D" come from the snapshot alone, and the results are ordered by path.
  EXPECT_EQ(pathsOf(results), (std::vector<std::string>{"/B", "/B/x", "/D", "/D/f"}));
  EXPECT_EQ(JournalSearchSnapshot{}.extraQueries(), std::vector<std::string>{});
}

TEST(JournalSearchSnapshotTest, LocalChangesReplaceWhatTheServiceKnows) {
  const FileEntry uploaded = entry("/docs/a.txt", "ra", "file", 5);
  FileEntry edited = entry("/docs/a.txt", "a", "file", 9);
  const FileEntry gone = entry("/docs/old.txt", "ro");
  // One item for each situation: an edit, a deletion, a new file with no base, an unchanged file
  // and the drive root.
  const JournalSearchSnapshot snapshot{
      .generation = 3,
      .items = {
          Item{.entry = edited, .base = uploaded, .dirty = true},
          Item{.entry = entry("/docs/old.txt", "o"), .base = gone, .dirty = true, .deleted = true},
          Item{.entry = entry("/docs/new.txt", "n"), .dirty = true},
          clean(entry("/x/mydoc.pdf", "m")), clean(entry("/", "root", "directory"))}};
  // The service still has the uploaded a.txt and old.txt, and another node now at new.txt.
  const DriveSearchResults results =
      snapshot.merge({uploaded, gone, entry("/docs/new.txt", "elsewhere"),
                      entry("/x/mydoc.pdf", "m"), entry("/", "root", "directory")},
                     "DOC");
  // The query "DOC" matches without regard to case and anywhere in the path, so "/x/mydoc.pdf" is
  // found. The locally deleted old.txt is left out although the service returned it.
  EXPECT_EQ(pathsOf(results),
            (std::vector<std::string>{"/docs/a.txt", "/docs/new.txt", "/x/mydoc.pdf"}));
  EXPECT_EQ(results.entries[0].size, 9);
  // Where a local file and a service result share a path, the local one takes the place: "n", not
  // "elsewhere".
  EXPECT_EQ(results.entries[1].inode, "n");
  EXPECT_EQ(results.pendingInodes, (std::set<std::string>{"a", "n"}));

  const DriveSearchResults cached = snapshot.cached("doc");
  EXPECT_TRUE(cached.cachedOnly);
  EXPECT_EQ(pathsOf(cached),
            (std::vector<std::string>{"/docs/a.txt", "/docs/new.txt", "/x/mydoc.pdf"}));
  // Unlike the merge above, the cached search also reports the deleted item "o" as pending, though
  // its path is not among the results.
  EXPECT_EQ(cached.pendingInodes, (std::set<std::string>{"a", "o", "n"}));
  // The root never matches, not even a query that every path holds.
  EXPECT_EQ(pathsOf(snapshot.cached("/")),
            (std::vector<std::string>{"/docs/a.txt", "/docs/new.txt", "/x/mydoc.pdf"}));
  // The empty query matches nothing, local or from the service.
  EXPECT_TRUE(snapshot.cached("").entries.empty());
  EXPECT_TRUE(snapshot.merge({entry("/x/mydoc.pdf", "m")}, "").entries.empty());
}

TEST(JournalSearchSnapshotTest, EqualPathsAreOnePlaceAndTheLaterResultWins) {
  const JournalSearchSnapshot snapshot{.generation = 1, .items = {}};
  // "é" composed and decomposed name one path.
  const DriveSearchResults results = snapshot.merge(
      {entry("/caf\xc3\xa9", "first"), entry("/cafe\xcc\x81", "second")}, "CAF\xc3\x89");
  ASSERT_EQ(results.entries.size(), 1u);
  EXPECT_EQ(results.entries[0].inode, "second");
  EXPECT_TRUE(results.pendingInodes.empty());
}

}  // namespace
}  // namespace kessa
