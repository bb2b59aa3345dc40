// Release archives unpacked into a real folder beside another that nothing may reach: links
// that stay inside however they combine are kept and lead where they say; every way out through
// links unpacked earlier is refused before it is written; the bytes unpacked are bounded, by the
// largest release and by the space free on the disk (a real 1 MiB tmpfs).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "KessaCore/records/KessaFailure.h"
#include "VarnexKessa/app/updates/ReleaseArchive.h"
#include "tests/VarnexKessa/app/updates/UpdateFeedServer.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using testing::TarEntry;

// Each test unpacks into `release`, with a sibling folder whose one file stands for everything
// that unpacking must not touch. unpack() turns a refusal into a value to compare, and
// expectContained() then inspects what is on disk.
class ReleaseArchiveTest : public ::testing::Test {
 protected:
  ReleaseArchiveTest() {
    fs::create_directories(release);
    fs::create_directories(home / "outside");
    kessa::testing::writeFile(home / "outside" / "secret", "the user's");
  }

  // Unpacks `entries` into `release`, or into `into`; the failure when it is refused.
  std::optional<kessa::KessaFailure> unpack(
      const std::vector<TarEntry>& entries,
      std::int64_t maxBytes = ReleaseArchive::kMaxUnpackedBytes,
      std::optional<fs::path> into = std::nullopt) {
    // The archive lies beside the release folder, so it is never among the entries that
    // expectContained() walks.
    const fs::path archive = home / "release.tar.gz";
    const kessa::Bytes bytes = testing::tarball(entries);
    kessa::testing::writeFile(archive, std::string(bytes.begin(), bytes.end()));
    try {
      // Only KessaFailure is turned into a result. Any other exception leaves the helper and fails
      // the test.
      ReleaseArchive::unpackForTesting(archive, into.value_or(release), maxBytes, {});
    } catch (const kessa::KessaFailure& failure) {
      return failure;
    }
    return std::nullopt;
  }

  // Every link in the release, resolved as the kernel resolves it, lies inside it.
  void expectContained() {
    // The temporary folder may itself be reached through links, so the root is resolved too before
    // paths are compared with it.
    const fs::path root = fs::canonical(release);
    // Links to folders are visited but not entered, so a link such as "here", which leads to its
    // own folder, cannot make the walk endless.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(release)) {
      const fs::path resolved = fs::weakly_canonical(entry.path());
      EXPECT_TRUE(resolved.string().starts_with(root.string()))
          << entry.path() << " -> " << resolved;
    }
    // Containment of the links says nothing about writes made through them; the unchanged file
    // outside covers that.
    EXPECT_EQ(kessa::testing::readFile(home / "outside" / "secret"), "the user's");
  }

  kessa::testing::TemporaryDirectory home;
  const fs::path release = home / "release";
};

TEST_F(ReleaseArchiveTest, LinksThatStayInsideAreKeptAndLeadWhereTheySay) {
  // No entry creates lib, bin, share or plugins, so parent folders have to be made on the way.
  // "later" names a file that only the next entry brings, so a link whose target does not exist
  // yet is accepted when it stays inside.
  ASSERT_EQ(unpack({{.name = "lib/libkessa.so.1.2", .content = "library"},
                    {.name = "lib/libkessa.so.1", .type = 'l', .target = "libkessa.so.1.2"},
                    {.name = "lib/libkessa.so", .type = 'l', .target = "./libkessa.so.1"},
                    {.name = "bin/lib", .type = 'l', .target = "../lib"},
                    {.name = "share/library", .type = 'l', .target = "../bin/lib/libkessa.so"},
                    {.name = "here", .type = 'l', .target = "."},
                    {.name = "up", .type = 'l', .target = "here/bin/lib/.."},
                    {.name = "second", .type = 'h', .target = "bin/lib/libkessa.so.1.2"},
                    {.name = "later", .type = 'l', .target = "plugins/one"},
                    {.name = "plugins/one", .content = "plugin"}}),
            std::nullopt);
  expectContained();
  // The read goes through a chain: ../bin/lib/libkessa.so enters lib by the link bin/lib, then
  // libkessa.so leads to libkessa.so.1 and that to libkessa.so.1.2.
  EXPECT_EQ(kessa::testing::readFile(release / "share" / "library"), "library");
  EXPECT_EQ(kessa::testing::readFile(release / "later"), "plugin");
  // Read as text, here/bin/lib/.. would be bin. Resolved link by link, "here" is the release,
  // bin/lib is lib, and its parent is the release folder again, which is still inside.
  EXPECT_EQ(fs::canonical(release / "up"), fs::canonical(release));
  // The same file and not a copy, even though the hard link's target was named through the link
  // bin/lib.
  EXPECT_TRUE(fs::equivalent(release / "second", release / "lib" / "libkessa.so.1.2"));
}

// These targets can look harmless as text and leave the release only once earlier links are
// followed, so a check that merely cancels ".." against the name before it would let some through.
// Each case fixes which entry is blamed and in what words.
TEST_F(ReleaseArchiveTest, EveryWayOutThroughEarlierLinksIsRefusedBeforeItIsWritten) {
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
    std::string refusal;
  };
  // Starts with the closing quote of the entry's name, so a case writes only the opening quote and
  // the name.
  const std::string outside = "\" points outside the release.";
  // In the first case "s" is the release itself, so s/.. is the folder above it. In the third, d/s
  // does not exist yet, and a later entry could make it a link to the top, so going up from a
  // missing name is refused. In the fourth, a/b/c leads to the release, and ../.. from there
  // climbs two folders above it, although the text a/b/c/../.. reads as a.
  const std::vector<Case> cases = {
      {"a link to its own folder, then up through it",
       {{.name = "s", .type = 'l', .target = "."}, {.name = "t", .type = 'l', .target = "s/.."}},
       "the link \"t" + outside},
      {"a deeper link to the top, then up through it",
       {{.name = "d/s", .type = 'l', .target = ".."},
        {.name = "t", .type = 'l', .target = "d/s/.."}},
       "the link \"t" + outside},
      {"up out of a name that a later link could fill",
       {{.name = "d", .type = 'd', .mode = 0755}, {.name = "t", .type = 'l', .target = "d/s/.."}},
       "the link \"t" + outside},
      {"a chain of links that ends outside",
       {{.name = "a/b/c", .type = 'l', .target = "../.."},
        {.name = "a/up", .type = 'l', .target = "b/c/../.."}},
       "the link \"a/up" + outside},
      {"a link through a file",
       {{.name = "f", .content = "x"}, {.name = "t", .type = 'l', .target = "f/../.."}},
       "the link \"t" + outside},
      {"a hard link to a link, which would read its target elsewhere",
       {{.name = "a/b/l", .type = 'l', .target = "../.."},
        {.name = "h", .type = 'h', .target = "a/b/l"}},
       "the hard link \"h\" names no file of the release."},
      {"a hard link to nothing unpacked",
       {{.name = "h", .type = 'h', .target = "bin/varnex-kessa"}},
       "the hard link \"h\" names no file of the release."},
      {"a file beneath a link",
       {{.name = "s", .type = 'l', .target = "."}, {.name = "s/x"}},
       "the entry \"s/x\" lies beneath a file or a link."},
      {"a link where a file was",
       {{.name = "a", .content = "x"}, {.name = "a", .type = 'l', .target = "."}},
       "the entry \"a\" comes twice."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without a fresh folder, names such as "t" and "s" would still be there from the case before.
    // remove_all deletes links themselves and does not follow them, so the folder outside
    // survives.
    fs::remove_all(release);
    fs::create_directories(release);
    const std::optional<kessa::KessaFailure> failure = unpack(c.entries);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->status(), kessa::KessaFailure::kInvalidData);
    EXPECT_EQ(failure->message(), "The update archive was refused: " + c.refusal);
    // Checks what the entries before the refused one left behind.
    expectContained();
  }
}

TEST_F(ReleaseArchiveTest, TheBytesUnpackedAreBoundedBeforeTheEntryThatPassesIsWritten) {
  const std::string mebibyte(1 << 20, 'k');
  // Exactly the limit, 1,048,576 bytes, is allowed. The second archive adds one byte in "b",
  // making 1,048,577, and is refused at that entry.
  EXPECT_EQ(unpack({{.name = "a", .content = mebibyte}}, 1 << 20), std::nullopt);
  // The second archive has an "a" too, so the first one's must be gone.
  fs::remove_all(release);
  fs::create_directories(release);
  const std::optional<kessa::KessaFailure> failure =
      unpack({{.name = "a", .content = mebibyte}, {.name = "b", .content = "x"}}, 1 << 20);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->status(), kessa::KessaFailure::kInvalidData);
  EXPECT_EQ(failure->message(),
            "The update archive was refused: it unpacks to more than 1 MiB at the entry \"b\".");
  EXPECT_FALSE(fs::exists(release / "b"));
}

// Uses a real file system of 1 MiB, so the free space is what the kernel reports. Mounting needs
// privileges; where they are lacking the test is skipped, not failed.
TEST_F(ReleaseArchiveTest, AReleaseLargerThanTheFreeSpaceFailsBeforeFillingTheDisk) {
  const fs::path disk = home / "disk";
  fs::create_directories(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  // "large" is 2,097,152 bytes, twice the whole disk, while "small" fits. The archive file itself
  // is written in `home`, so it takes nothing from the small disk.
  const std::optional<kessa::KessaFailure> failure = unpack(
      {{.name = "small", .content = "x"}, {.name = "large", .content = std::string(2 << 20, 'k')}},
      ReleaseArchive::kMaxUnpackedBytes, disk);
  // The keyword `struct` is needed because a function has the same name. The free space in bytes
  // is f_bavail times f_frsize; of the disk's 1,048,576 more than 921,600 must be left.
  struct statvfs facts {};
  ASSERT_EQ(::statvfs(disk.c_str(), &facts), 0);
  // Looked up while the disk is still mounted: after the unmount this path names the bare folder
  // beneath it, where the file would be missing in any case.
  const bool large = fs::exists(disk / "large");
  ::umount(disk.c_str());
  // Asserted after the unmount, so a failure at this point does not leave the tmpfs behind in the
  // temporary folder.
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->status(), kessa::KessaFailure::kNoSpace);
  EXPECT_EQ(failure->message(),
            "The update could not be unpacked: it needs more space than is free on the disk (at "
            "the entry \"large\").");
  EXPECT_FALSE(large);
  // The disk was not filled.
  EXPECT_GT(facts.f_bavail * facts.f_frsize, 900u * 1024);
}

}  // namespace
}  // namespace varnex
