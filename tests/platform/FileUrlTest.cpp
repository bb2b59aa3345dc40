// Folder URLs as settings files hold them: written with a final slash and escapes, read back
// strictly; item URLs as records hold them, read back as the very path they were made of.
#include <gtest/gtest.h>

#include "platform/FileUrl.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

TEST(FileUrlTest, FoldersRoundTripWithEscapes) {
  EXPECT_EQ(FileUrl::ofFolder("/home/u/Varnex Kessa/ReadCache"),
            "file:///home/u/Varnex%20Kessa/ReadCache/");
  EXPECT_EQ(FileUrl::ofFolder("/a/b/../c/"), "file:///a/c/");
  EXPECT_EQ(FileUrl::ofFolder("/"), "file:///");
  for (const std::string path : {"/home/u/Varnex Kessa/ReadCache", "/tmp/%25 ü?#;", "/"}) {
    EXPECT_EQ(FileUrl::parse(FileUrl::ofFolder(path)), std::filesystem::path(path)) << path;
  }
}

TEST(FileUrlTest, ReadsOnlyLocalFileUrls) {
  struct Case {
    std::string_view text;
    std::optional<std::filesystem::path> path;
  };
  const Case cases[] = {
      {"file:///tmp/cache/", "/tmp/cache"},
      {"FILE:///tmp/cache", "/tmp/cache"},
      {"file://localhost/tmp/a%2Fb/", "/tmp/a/b"},
      {"http://example.com/tmp/", std::nullopt},
      {"file://server/share/", std::nullopt},
      {"file:tmp/cache", std::nullopt},
      {"file:///tmp/cache?x=1", std::nullopt},
      {"file:///tmp/cache#top", std::nullopt},
      {"file:///tmp/%2", std::nullopt},
      {"file:///tmp/%zz/", std::nullopt},
      {"file:///tmp/%00/", std::nullopt},
      {"/tmp/cache", std::nullopt},
  };
  for (const Case& each : cases) EXPECT_EQ(FileUrl::parse(each.text), each.path) << each.text;
}

TEST(FileUrlTest, AnItemReadsBackAsThePathItWasGiven) {
  EXPECT_EQ(FileUrl::ofItem("/home/u/Photos/a b.txt/"), "file:///home/u/Photos/a%20b.txt");
  EXPECT_EQ(FileUrl::ofItem("/home/u/./in/../x"), "file:///home/u/./in/../x");
  for (const std::string path :
       {"/home/u/Photos/a b.txt", "/home/u/./in/../x", "/a/..", "/tmp/%25 ü?#;", "/"}) {
    const std::string url = FileUrl::ofItem(path);
    EXPECT_EQ(FileUrl::parse(url), std::filesystem::path(path)) << path;
    // Saved again, the record is the same text.
    EXPECT_EQ(FileUrl::ofItem(*FileUrl::parse(url)), url) << path;
  }
}

TEST(FileUrlTest, AnItemPathThroughALinkStillNamesTheSameFile) {
  // in/link -> real/deep: in/link/../f is real/f, while the path with ".." taken out, in/f, is
  // nothing.
  testing::TemporaryDirectory folder;
  std::filesystem::create_directories(folder / "in" / "real" / "deep");
  std::filesystem::create_directory_symlink("real/deep", folder / "in" / "link");
  testing::writeFile(folder / "in" / "real" / "f", "the file");
  const std::filesystem::path given = folder / "in" / "link" / ".." / "f";
  const std::optional<std::filesystem::path> read = FileUrl::parse(FileUrl::ofItem(given));
  ASSERT_TRUE(read);
  EXPECT_EQ(testing::readFile(*read), "the file");
}

}  // namespace
}  // namespace kessa
