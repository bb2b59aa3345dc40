/*
 * Exercises the records exchanged as JSON: entries, versions, drives and changes. Each is decoded
 * with fromJson, which ignores unknown keys but throws DecodingError when a required field is
 * missing or has the wrong type. The entry tests also cover what is derived from a decoded record:
 * its name, its kind, its state at another version, its hash and its comparison with a historical
 * entry.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "KessaCore/records/Change.h"
#include "KessaCore/records/Drive.h"
#include "KessaCore/records/FileEntry.h"
#include "KessaCore/records/FileVersion.h"

namespace kessa {
namespace {

Json parsed(std::string_view text) { return json::parse(text); }

constexpr std::string_view kBareEntry =
    R"({"drive":"d1","path":"/docs/report.txt","inode":"i7","kind":"file","size":12,"modified":1700000000.25})";

TEST(ServiceRecordsTest, EntryWithoutOptionalsDecodesAndEncodesWithoutThem) {
  // The second text spells the optionals as null and adds an unknown key. Both must decode to the
  // same entry, and encoding must leave absent fields out instead of writing null, or the
  // comparison with the bare text fails.
  for (
      std::string_view text :
      {kBareEntry,
       std::string_view(
           R"({"drive":"d1","path":"/docs/report.txt","inode":"i7","kind":"file","size":12,"modified":1700000000.25,"head":null,"mode":null,"xattrs":null,"unknown":{"x":1}})")}) {
    FileEntry entry = FileEntry::fromJson(parsed(text));
    EXPECT_FALSE(entry.head);
    EXPECT_FALSE(entry.mode);
    EXPECT_FALSE(entry.xattrs);
    EXPECT_EQ(entry.toJson(), parsed(kBareEntry)) << text;
  }
}

TEST(ServiceRecordsTest, EntryRoundTripsWithEveryField) {
  // Positional order is drive, path, inode, kind, head, size, modified, mode, xattrs. Going
  // through written text, not just the Json value, also covers how numbers and strings are printed
  // and read back.
  const FileEntry entry{"d1", "/a", "i1", "file", "v9", 5, 17.5, 0644, "user.x=1"};
  EXPECT_EQ(FileEntry::fromJson(parsed(json::write(entry.toJson()))), entry);
}

TEST(ServiceRecordsTest, MalformedEntriesFailToDecode) {
  Json valid = parsed(kBareEntry);
  struct Case {
    const char* key;
    Json value;  // null removes the key
  };
  // A wrong type is refused, not converted: the string "12" is no size, 1.5 is no whole number and
  // "0644" is no mode. Optional fields get the same treatment, so a head of 3 fails although a
  // missing head is fine.
  const Case cases[] = {
      {"inode", nullptr}, {"size", "12"}, {"size", 1.5},    {"modified", "now"},
      {"kind", 1},        {"head", 3},    {"mode", "0644"}, {"drive", nullptr},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh valid copy, so exactly one key is at fault when decoding
    // throws.
    Json broken = valid;
    if (c.value.is_null()) {
      broken.erase(c.key);
    } else {
      broken[c.key] = c.value;
    }
    EXPECT_THROW(FileEntry::fromJson(broken), DecodingError) << c.key << " = " << c.value;
  }
}

TEST(ServiceRecordsTest, NamesAndKinds) {
  struct Case {
    const char* path;
    const char* name;
  };
  // A trailing slash does not count, so "/docs/" gives "docs". Paths made only of slashes give
  // "/", and an empty path gives an empty name.
  for (const Case& c : {Case{"/docs/report.txt", "report.txt"}, Case{"/docs/", "docs"},
                        Case{"/", "/"}, Case{"", ""}, Case{"plain", "plain"}, Case{"//", "/"}}) {
    FileEntry entry;
    entry.path = c.path;
    EXPECT_EQ(entry.name(), c.name) << c.path;
  }
  FileEntry entry;
  // The kind is compared with exact case, so "Directory" does not count as a folder.
  entry.kind = "Directory";
  EXPECT_FALSE(entry.isDirectory());
  entry.kind = "directory";
  EXPECT_TRUE(entry.isDirectory());
}

TEST(ServiceRecordsTest, AtVersionChangesOnlyHeadSizeAndModified) {
  const FileEntry folder{"d1", "/f", "i1", "directory", "v1", 0, 1, 0755, "x"};
  // The version's operation, "write", has no place in the entry and is dropped, while the kind
  // stays "directory" and mode and xattrs are kept.
  const FileEntry moved = folder.atVersion(FileVersion{"v2", 44, 99.5, "write"});
  EXPECT_EQ(moved, (FileEntry{"d1", "/f", "i1", "directory", "v2", 44, 99.5, 0755, "x"}));
}

TEST(ServiceRecordsTest, EqualEntriesHashEquallyAndAbsenceDiffersFromEmpty) {
  FileEntry a{"d", "/p", "i", "file", std::nullopt, 1, 2, std::nullopt, std::nullopt};
  FileEntry b = a;
  // An empty head is a value and not the same as no head, so b is a second element in the set,
  // while the repeated a must hash and compare equal to collapse into one.
  b.head = "";
  EXPECT_NE(a, b);
  std::unordered_set<FileEntry> set{a, a, b};
  EXPECT_EQ(set.size(), 2u);
}

TEST(ServiceRecordsTest, DriveVersionAndChangeDecode) {
  Drive drive = Drive::fromJson(parsed(R"({"id":"abc","name":"Team","size":10,"files":2,"x":0})"));
  EXPECT_EQ(drive, (Drive{"abc", "Team", 10, 2}));
  // The renamed drive goes through JSON again, which shows that the id, size and file count
  // survive both steps.
  EXPECT_EQ(Drive::fromJson(drive.renamed("Other").toJson()), (Drive{"abc", "Other", 10, 2}));
  EXPECT_THROW(Drive::fromJson(parsed(R"({"id":"abc","name":"Team","size":10})")), DecodingError);

  FileVersion version =
      FileVersion::fromJson(parsed(R"({"id":"v1","size":3,"modified":4.5,"operation":"write"})"));
  EXPECT_EQ(version.id, "v1");
  EXPECT_THROW(FileVersion::fromJson(parsed(R"({"id":"v1","size":3,"modified":4.5})")),
               DecodingError);

  Change change =
      Change::fromJson(parsed(R"({"seq":9,"path":"/a","operation":"delete","created":1.5})"));
  // A change is identified by its sequence number, which must be whole: 9.5 is refused below.
  EXPECT_EQ(change.id(), 9);
  EXPECT_THROW(
      Change::fromJson(parsed(R"({"seq":9.5,"path":"/a","operation":"delete","created":1})")),
      DecodingError);
}

TEST(ServiceRecordsTest, MatchesHistoryReadsAttributesAsMaps) {
  const FileEntry entry{.drive = "d",
                        .path = "/p",
                        .inode = "i",
                        .kind = "file",
                        .head = "h",
                        .size = 1,
                        .modified = 2,
                        .mode = 0644,
                        .xattrs = R"({"a":"1","b":"2"})"};
  struct Case {
    std::optional<std::string> mine;
    std::optional<std::string> theirs;
    bool matches;
  };
  // Attribute text is parsed before it is compared, so key order is irrelevant and absent equals
  // "{}". Text that is not an object of strings matches nothing, not even an identical copy: the
  // number 1, "not json" and "[]" all give false against themselves.
  const Case cases[] = {
      {R"({"a":"1","b":"2"})", R"({"b":"2","a":"1"})", true},
      {std::nullopt, "{}", true},
      {R"({"a":"1"})", R"({"a":"2"})", false},
      {R"({"a":1})", R"({"a":1})", false},
      {"not json", "not json", false},
      {"[]", "[]", false},
  };
  for (const Case& item : cases) {
    FileEntry mine = entry;
    FileEntry theirs = entry;
    mine.xattrs = item.mine;
    theirs.xattrs = item.theirs;
    EXPECT_EQ(mine.matchesHistory(theirs), item.matches) << item.mine.value_or("absent");
  }
  // Equal attributes are not enough: a different path alone breaks the match.
  FileEntry moved = entry;
  moved.path = "/q";
  EXPECT_FALSE(entry.matchesHistory(moved));
}

}  // namespace
}  // namespace kessa
