// Stream names in CREATE: which names address a stream, the file itself, or nothing.
#include <gtest/gtest.h>

#include "native-smb/smb/commands/StreamName.h"

namespace smb {
namespace {

TEST(StreamNameTest, SplitsFileAndStreamOrRefuses) {
  struct Case {
    const char* name;
    const char* path;    // null: refused
    const char* stream;  // empty: the file itself
  };
  const Case cases[] = {
      {"docs\\a.txt", "/docs/a.txt", ""},
      {"a.txt:s", "/a.txt", "s"},
      {"a.txt:s:$DATA", "/a.txt", "s"},
      {"a.txt:S:$data", "/a.txt", "S"},  // the type in any case, the stream name as it came
      {"a.txt::$DATA", "/a.txt", ""},
      {"a.txt:$data", "/a.txt", "$data"},
      {"a.txt:$DATA", nullptr, ""},
      {"a.txt:s:x", nullptr, ""},
      {"a.txt:s:$DATA:x", nullptr, ""},
      {"a.txt:", nullptr, ""},
      {"a.txt:s\\t", nullptr, ""},
      {"a.txt:s/t", nullptr, ""},
      {"..\\..\\a.txt:s", "/a.txt", "s"},
      {":s", "/", "s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = StreamName::parse(c.name);
    if (c.path == nullptr) {
      EXPECT_FALSE(parsed.has_value());
      continue;
    }
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->path, c.path);
    EXPECT_EQ(parsed->stream, c.stream);
  }
  EXPECT_FALSE(StreamName::parse(std::string("a.txt:s\0t", 9)).has_value());
}

}  // namespace
}  // namespace smb
