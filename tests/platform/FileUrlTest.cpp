// Folder URLs as settings files hold them: written with a final slash and escapes, read back
// strictly.
#include <gtest/gtest.h>

#include "platform/FileUrl.h"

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

}  // namespace
}  // namespace kessa
