// Reading the kernel's mount table: fields, optional fields, escapes, the entry of a device and
// the entry at a mount point.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include "platform/MountTable.h"

namespace kessa {
namespace {

constexpr std::string_view kTable =
    "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard\n"
    "40 27 0:45 / /mnt/My\\040Share rw shared:7 master:2 - cifs //server/a\\134b rw,vers=3.0\n"
    "41 27 0:46 / /srv/nfs rw - nfs4 host:/export rw\n"
    "broken line without separator\n"
    "42 27 x:1 / /bad rw - ext4 /dev/vdb rw\n"
    "43 27 254:0 /sub /bind rw - ext4 /dev/vda rw";

TEST(MountTableTest, ParsesEveryWellFormedLine) {
  const std::vector<MountTable::Entry> entries = MountTable::parse(kTable);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].major, 254u);
  EXPECT_EQ(entries[0].minor, 0u);
  EXPECT_EQ(entries[0].mountPoint, "/");
  EXPECT_EQ(entries[0].type, "ext4");
  EXPECT_EQ(entries[0].source, "/dev/vda");
  // Optional fields stand between the options and the separator; escapes are undone.
  EXPECT_EQ(entries[1].mountPoint, "/mnt/My Share");
  EXPECT_EQ(entries[1].type, "cifs");
  EXPECT_EQ(entries[1].source, "//server/a\\b");
  EXPECT_EQ(entries[2].type, "nfs4");
  EXPECT_EQ(entries[3].mountPoint, "/bind");
}

TEST(MountTableTest, FindsTheLastEntryOfADevice) {
  const std::vector<MountTable::Entry> entries = MountTable::parse(kTable);
  const std::optional<MountTable::Entry> root = MountTable::find(entries, makedev(254, 0));
  ASSERT_TRUE(root);
  EXPECT_EQ(root->mountPoint, "/bind");
  EXPECT_EQ(MountTable::find(entries, makedev(0, 46))->type, "nfs4");
  EXPECT_FALSE(MountTable::find(entries, makedev(8, 1)));
}

TEST(MountTableTest, TheEntryAtAMountPointIsTheFirstWellFormedOneParseGives) {
  // More rows at /bind after the table's own: a broken one and two good ones.
  const std::string table = std::string(kTable) +
                            "\n44 27 x:2 / /bind rw - ext4 /dev/vdc rw"
                            "\n45 27 0:47 / /bind rw - tmpfs first rw"
                            "\n46 27 0:48 / /bind rw - tmpfs second rw\n";
  struct Case {
    const char* mountPoint;
    std::optional<std::string> source;  // none: no entry
  };
  const Case cases[] = {
      {"/", "/dev/vda"},
      {"/mnt/My Share", "//server/a\\b"},
      {"/srv/nfs", "host:/export"},
      {"/bind", "/dev/vda"},
      {"/bad", std::nullopt},               // its only row is broken
      {"/mnt/My", std::nullopt},            // a part of an escaped path
      {"/mnt/My\\040Share", std::nullopt},  // the escaped form itself
      {"/srv/nfs/", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mountPoint);
    const std::optional<MountTable::Entry> entry = MountTable::entryAt(table, c.mountPoint);
    ASSERT_EQ(entry.has_value(), c.source.has_value());
    if (!entry) continue;
    EXPECT_EQ(entry->source, *c.source);
    // The same entry parse() gives first at that mount point.
    for (const MountTable::Entry& parsed : MountTable::parse(table)) {
      if (parsed.mountPoint != c.mountPoint) continue;
      EXPECT_EQ(entry->major, parsed.major);
      EXPECT_EQ(entry->minor, parsed.minor);
      EXPECT_EQ(entry->mountPoint, parsed.mountPoint);
      EXPECT_EQ(entry->type, parsed.type);
      EXPECT_EQ(entry->options, parsed.options);
      break;
    }
  }
  // A broken row before a good one at the same point is passed over.
  EXPECT_EQ(MountTable::entryAt("44 27 x:2 / /bind rw - ext4 /dev/vdc rw\n"
                                "45 27 0:47 / /bind rw - tmpfs first rw",
                                "/bind")
                ->source,
            "first");
}

}  // namespace
}  // namespace kessa
