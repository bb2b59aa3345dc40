/*
 * Checks how recovered members get their names and places, both on the drive and in the recovery
 * folder. Members are taken in order of path length, so a folder is placed before anything inside
 * it. A member below a copied folder hangs under that folder's new path, and any other becomes a
 * root with a name of its own. The resulting maps are keyed by inode, because two members may
 * share a path.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KessaCore/recovery/RecoveredPaths.h"

namespace kessa {
namespace {

using Member = JournalConflictPlan::Member;

const Uuid kUuid = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
// The suffix is 50 bytes long. With a stem of at most 150, a dot and an extension of at most 30, a
// recovered name has no more than 231 bytes, below the 255 that common file systems allow.
const std::string kCopy = " (local copy E621E1F8-C36C-495A-93FC-0C247A3E6E5F)";

Uuid fixedUuid() { return kUuid; }

// The inode comes from the path unless one is given. Two members at one path need explicit inodes,
// or they would share a key in the maps.
Member member(const std::string& path, const std::string& kind = "file",
              const std::string& inode = "") {
  FileEntry entry;
  entry.drive = "d";
  entry.path = path;
  entry.inode = inode.empty() ? "i" + path : inode;
  entry.kind = kind;
  return Member{.entry = entry, .deleted = false, .changed = true, .listed = true};
}

TEST(RecoveredPathsTest, RecoveredNamesKeepTheExtensionAndCutByWholeCharacters) {
  const std::string four = "\xF0\x9F\x98\x80";  // one 4-byte character
  struct Case {
    const char* name;
    std::string given;
    std::string expected;
  };
  // The limits count bytes: 149 letters and a 4-byte character make 153, and cutting at 150 would
  // split the character, so the stem falls back to 149. The split is at the last dot, which is why
  // "scratch..tiff" keeps one dot in its stem, and a leading dot, as in ".profile", starts no
  // extension.
  const std::vector<Case> cases = {
      {"a stem of 150 bytes is whole", std::string(150, 's') + ".txt",
       "/" + std::string(150, 's') + kCopy + ".txt"},
      {"a stem of 151 bytes loses one", std::string(151, 's') + ".txt",
       "/" + std::string(150, 's') + kCopy + ".txt"},
      {"a 4-byte character over the limit goes whole", std::string(149, 's') + four + ".txt",
       "/" + std::string(149, 's') + kCopy + ".txt"},
      {"an extension of 30 bytes is whole", "a." + std::string(30, 'e'),
       "/a" + kCopy + "." + std::string(30, 'e')},
      {"an extension of 31 bytes is cut to 30", "a." + std::string(31, 'e'),
       "/a" + kCopy + "." + std::string(30, 'e')},
      {"a hidden name stays hidden", ".profile", "/.profile" + kCopy},
      {"only the last extension", "archive.tar.gz", "/archive.tar" + kCopy + ".gz"},
      {"a double dot stays in the stem", "scratch..tiff", "/scratch." + kCopy + ".tiff"},
      {"no extension, nothing after the parenthesis", "README", "/README" + kCopy},
      {"the drive root is named Drive", "Drive", "/Drive" + kCopy},
      {"characters past the limit only", "Quarterly report.xlsx",
       "/Quarterly report" + kCopy + ".xlsx"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecoveredPaths::recoveredPath(c.given, fixedUuid), c.expected) << c.name;
  }
}

TEST(RecoveredPathsTest, EachNameDrawsANewUuid) {
  int drawn = 0;
  auto counting = [&] {
    ++drawn;
    return Uuid::random();
  };
  // The same name given twice must lead to two different paths, so a UUID may not be kept from one
  // call to the next.
  EXPECT_NE(RecoveredPaths::recoveredPath("a", counting),
            RecoveredPaths::recoveredPath("a", counting));
  EXPECT_EQ(drawn, 2);
}

TEST(RecoveredPathsTest, PlacesAnchorInsideCopiedFoldersAndNumberRootsByPosition) {
  struct Case {
    const char* name;
    std::vector<Member> members;
    RecoveredPaths::PathMap expected;
  };
  // The number is the position among all members in length order, not among the roots. "/W/P" is
  // first and its main.c second, so "/Other/far/away.txt" becomes 3 and there is no folder 2. With
  // a single root the number is left out, however many members lie below it.
  const std::vector<Case> cases = {
      {"one root has no number", {member("/Docs/a.txt")}, {{"i/Docs/a.txt", "Files/a.txt"}}},
      {"the drive root is Drive",
       {member("/", "directory"), member("/a.txt")},
       {{"i/", "Files/Drive"}, {"i/a.txt", "Files/Drive/a.txt"}}},
      {"two roots are numbered by length order",
       {member("/Long/folder/b.txt"), member("/x/a.txt")},
       {{"i/x/a.txt", "Files/1/a.txt"}, {"i/Long/folder/b.txt", "Files/2/b.txt"}}},
      {"nested members follow their folder, numbers count every member",
       {member("/W/P", "directory"), member("/W/P/src/main.c"), member("/Other/far/away.txt")},
       {{"i/W/P", "Files/1/P"},
        {"i/W/P/src/main.c", "Files/1/P/src/main.c"},
        {"i/Other/far/away.txt", "Files/3/away.txt"}}},
      {"two folders at one path anchor nobody",
       {member("/F", "directory", "old"), member("/F", "directory", "new"), member("/F/a")},
       {{"old", "Files/1/F"}, {"new", "Files/2/F"}, {"i/F/a", "Files/3/a"}}},
      {"a member in an unchanged folder is a root",
       {member("/D", "directory"), member("/E/a")},
       {{"i/D", "Files/1/D"}, {"i/E/a", "Files/2/a"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecoveredPaths::recoveryPlaces(c.members), c.expected) << c.name;
  }
}

TEST(RecoveredPathsTest, RecoveredDrivePathsAnchorAtTheNearestCopiedFolder) {
  // The members are given deepest first on purpose, so the result cannot depend on the caller's
  // order.
  const std::vector<Member> members = {member("/Work/Project/src/main.c"),
                                       member("/Work/Project", "directory"),
                                       member("/Work", "directory"), member("/Top.txt")};
  std::vector<std::pair<std::string, std::size_t>> calls;
  // The callback names only the roots. Everything else is derived: "/Work/Project" from the new
  // path of "/Work", and main.c from the new path of "/Work/Project".
  RecoveredPaths::PathMap map =
      RecoveredPaths::paths(members, [&](const FileEntry& entry, std::size_t offset) {
        calls.emplace_back(entry.path, offset);
        return RecoveredPaths::recoveredPath(RecoveredPaths::rootComponent(entry), fixedUuid);
      });
  // "/Work" and "/Top.txt" have no anchor; the rest hang below "/Work"'s new path.
  const std::vector<std::pair<std::string, std::size_t>> roots = {{"/Work", 0}, {"/Top.txt", 1}};
  EXPECT_EQ(calls, roots);
  RecoveredPaths::PathMap expected = {
      {"i/Work", "/Work" + kCopy},
      {"i/Top.txt", "/Top" + kCopy + ".txt"},
      {"i/Work/Project", "/Work" + kCopy + "/Project"},
      {"i/Work/Project/src/main.c", "/Work" + kCopy + "/Project/src/main.c"},
  };
  EXPECT_EQ(map, expected);
}

TEST(RecoveredPathsTest, DrivePathsDrawOneUuidPerRootInLengthOrder) {
  int drawn = 0;
  auto counting = [&] {
    Uuid::Octets octets{};
    // The counter goes into the last octet, so the UUIDs end in 1, 2 and so on, and the expected
    // names show who drew first.
    octets[15] = static_cast<std::uint8_t>(++drawn);
    return Uuid(octets);
  };
  const std::string first = " (local copy 00000000-0000-0000-0000-000000000001)";
  const std::string second = " (local copy 00000000-0000-0000-0000-000000000002)";
  // "/Reports" is shorter than "/Notes/today.md" and draws first, although it is given last.
  // q1.pdf takes its folder's name without a draw. today.md loses "/Notes", since that folder is
  // not among the members, and lands directly in the drive root.
  const RecoveredPaths::PathMap expected = {
      {"i/Reports", "/Reports" + first},
      {"i/Reports/q1.pdf", "/Reports" + first + "/q1.pdf"},
      {"i/Notes/today.md", "/today" + second + ".md"},
  };
  EXPECT_EQ(RecoveredPaths::drivePaths({member("/Notes/today.md"), member("/Reports/q1.pdf"),
                                        member("/Reports", "directory")},
                                       counting),
            expected);
  EXPECT_EQ(drawn, 2);
}

TEST(RecoveredPathsTest, TheDriveRootAnchorsItsChildrenWithASlash) {
  // The root's path is itself just a slash and has no name to copy, so "Drive" stands in for it.
  // Its children must be joined with exactly one slash, giving the new folder name, then "/a.txt".
  RecoveredPaths::PathMap map = RecoveredPaths::paths(
      {member("/a.txt"), member("/", "directory")}, [](const FileEntry& entry, std::size_t) {
        return RecoveredPaths::recoveredPath(RecoveredPaths::rootComponent(entry), fixedUuid);
      });
  EXPECT_EQ(map.at("i/"), "/Drive" + kCopy);
  EXPECT_EQ(map.at("i/a.txt"), "/Drive" + kCopy + "/a.txt");
}

}  // namespace
}  // namespace kessa
